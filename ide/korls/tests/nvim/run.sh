#!/usr/bin/env bash
# Neovim's built-in LSP client on korls, headless: the demo project copied, an
# error put into main.src, its diagnostics listed with vim.diagnostic.get.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v nvim > /dev/null; then
  echo "SKIP: nvim is not installed: the Neovim client check cannot run"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$KOR_SOURCE_DIR/sample/Projects/demo" "$work/"
sed -i 's/ld      r4, #0 /ldx     r4, #0 /' "$work/demo/main.src"
out=$(KORLS="$KOR_BIN_DIR/korls" KORLS_FILE="$work/demo/main.src" KORLS_HOVER="14:23" \
      timeout 60 nvim --headless -u NONE -i NONE -n -c "luafile $here/check.lua" 2>&1)
status=$?
out=$(tr -d "\r" <<<"$out")
echo "$out"
[ $status -eq 0 ] || { echo "FAIL: nvim ended with $status"; exit 1; }
grep -q '^12: \[3\] UNDEFINED MNEMONIC$' <<<"$out" || { echo "FAIL: the diagnostic is missing"; exit 1; }
grep -q '^hover: \*\*LED_PORT\*\* (constant)' <<<"$out" || { echo "FAIL: the hover is missing"; exit 1; }
echo "PASS"
