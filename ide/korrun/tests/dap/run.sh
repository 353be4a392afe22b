#!/usr/bin/env bash
# CTest's wrapper of the DAP client test: Node from Debian, the client's test
# support as scripts/setup.sh installs it (KOR_DAP_MODULES: its node_modules).
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node > /dev/null; then
  echo "SKIP: node is not installed (scripts/setup.sh installs it): the DAP client test cannot run"
  exit 77
fi
if [ ! -d "${KOR_DAP_MODULES:-}/@vscode/debugadapter-testsupport" ]; then
  echo "FAIL: @vscode/debugadapter-testsupport is not installed in ${KOR_DAP_MODULES:-(KOR_DAP_MODULES unset)};"
  echo "      run scripts/setup.sh (it installs it with npm) and configure again"
  exit 1
fi
export NODE_PATH="$KOR_DAP_MODULES"
exec node --test "$here/dap.test.js"
