#!/usr/bin/env bash
# Neovim's built-in LSP client on korls, headless, set up by the README's own
# block (taken from ide/korls/README.md, so the two cannot drift apart) as the
# user's init.lua: the demo project copied, an error put into main.src, the
# file opened by name, its diagnostics listed and a hover asked for.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v nvim > /dev/null; then
  echo "SKIP: nvim is not installed: the Neovim client check cannot run"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../readme_block.sh" "$here/../../README.md" '### Neovim' lua > "$work/init.lua" || exit 1
cp -r "$KOR_SOURCE_DIR/sample/Projects/demo" "$work/"
sed -i 's/ld      r4, #0 /ldx     r4, #0 /' "$work/demo/main.src"
# The README's cmd is plain "korls": found on PATH. Neovim's log, state and
# data go into the scratch folder, not the user's.
out=$(cd "$work/demo" && PATH="$KOR_BIN_DIR:$PATH" HOME="$work" XDG_CONFIG_HOME="$work/config" \
      XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" \
      KORLS_HOVER="14:23" \
      timeout 60 nvim --headless -u "$work/init.lua" -i NONE -n main.src -c "luafile $here/check.lua" 2>&1)
status=$?
out=$(tr -d "\r" <<<"$out")
echo "$out"
[ $status -eq 0 ] || { echo "FAIL: nvim ended with $status"; exit 1; }
grep -q '^12: \[3\] UNDEFINED MNEMONIC$' <<<"$out" || { echo "FAIL: the diagnostic is missing"; exit 1; }
grep -q '^hover: \*\*LED_PORT\*\* (constant)' <<<"$out" || { echo "FAIL: the hover is missing"; exit 1; }
echo "PASS"
