#!/usr/bin/env bash
# Packages the VS Code extension into OUT.vsix with its own command (npm run
# package: the bundler and the packager pinned in its package-lock.json), from a
# copy of editors/vscode without what an earlier run left there, as a fresh
# clone would have it.
#   packaging/vsix.sh EXTENSION_DIR OUT.vsix
set -euo pipefail
src=$1 out=$2
command -v npm >/dev/null 2>&1 || { echo "vsix: npm is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -C "$src" --exclude=./node_modules --exclude=./dist --exclude='./*.vsix' -cf - . | tar -C "$work" -xf -
(cd "$work" && npm run --silent package >&2) || { echo "vsix: npm run package failed in a copy of $src" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
cp "$work/kor-debug.vsix" "$out.tmp" && mv "$out.tmp" "$out"
