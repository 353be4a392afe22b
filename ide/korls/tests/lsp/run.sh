#!/usr/bin/env bash
# CTest's wrapper of the LSP client test: Node from Debian, the protocol client
# as scripts/setup.sh installs it (KOR_LSP_MODULES: its node_modules).
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node > /dev/null; then
  echo "SKIP: node is not installed (scripts/setup.sh installs it): the LSP client test cannot run"
  exit 77
fi
if [ ! -d "${KOR_LSP_MODULES:-}/vscode-languageserver-protocol" ]; then
  echo "FAIL: vscode-languageserver-protocol is not installed in ${KOR_LSP_MODULES:-(KOR_LSP_MODULES unset)};"
  echo "      run scripts/setup.sh (it installs it with npm) and configure again"
  exit 1
fi
export NODE_PATH="$KOR_LSP_MODULES"
exec node --test "$here/client.test.js"
