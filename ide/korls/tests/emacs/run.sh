#!/usr/bin/env bash
# Emacs's eglot on korls, in batch mode, set up by the README's own block
# (taken from ide/korls/README.md, so the two cannot drift apart) as the
# user's init: the demo project copied, an error put into main.src, the file
# visited and M-x eglot run; its diagnostics (through flymake) and a hover.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v emacs > /dev/null || ! emacs --batch --eval "(require 'eglot)" > /dev/null 2>&1; then
  echo "SKIP: emacs with eglot is not installed (scripts/setup.sh installs emacs-nox and elpa-eglot)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../readme_block.sh" "$here/../../README.md" '### Emacs (eglot)' elisp > "$work/init.el" || exit 1
cp -r "$KOR_SOURCE_DIR/sample/Projects/demo" "$work/"
sed -i 's/ld      r4, #0 /ldx     r4, #0 /' "$work/demo/main.src"
# The README's server is plain "korls": found on PATH. Emacs's own files go
# into the scratch folder, not the user's.
out=$(cd "$work/demo" && PATH="$KOR_BIN_DIR:$PATH" HOME="$work" \
      KORLS_FILE="$work/demo/main.src" KORLS_HOVER="14:23" \
      timeout 60 emacs --batch -l "$work/init.el" -l "$here/check.el" < /dev/null 2>&1)
status=$?
echo "$out"
[ $status -eq 0 ] || { echo "FAIL: emacs ended with $status"; exit 1; }
grep -q '^12: .*\[3\].*UNDEFINED MNEMONIC$' <<<"$out" || { echo "FAIL: the diagnostic is missing"; exit 1; }
grep -q '^hover: \*\*LED_PORT\*\* (constant)' <<<"$out" || { echo "FAIL: the hover is missing"; exit 1; }
echo "PASS"
