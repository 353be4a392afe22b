#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Idempotent: skips what is present.
#   scripts/setup.sh [--system]   (--system: the system's packages only, not the Node
#                                  modules the tests and the extension's packaging use)
set -euo pipefail
system_only=""
case ${1:-} in
  --system) system_only=1 ;;
  "") ;;
  *) echo "setup: unknown argument $1 (usage: scripts/setup.sh [--system])" >&2; exit 2 ;;
esac
pkgs=(build-essential cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev
      clang libclang-rt-14-dev srecord
      qt6-base-dev libqscintilla2-qt6-dev libusb-1.0-0-dev xvfb xauth
      nlohmann-json3-dev qt6-svg-dev umockdev libumockdev-dev lintian neovim
      lcov valgrind emacs-nox elpa-eglot unzip sigrok-cli gtkwave)
# Node and npm for the DAP client test: Debian's packages, unless a Node that
# brings its own npm is installed already (Debian's npm would conflict with it).
command -v node >/dev/null 2>&1 || pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || pkgs+=(npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ -n "$system_only" ] && exit 0

# The DAP client that drives korrun --dap in its test (ide/korrun/tests/dap):
# installed once into build/dap-testsupport. Without the registry the install
# fails here with a warning, and that test fails saying what is missing.
dap_dir="$(cd "$(dirname "$0")/.." && pwd)/build/dap-testsupport"
dap_pkg="@vscode/debugadapter-testsupport@1.68.0"
if [ ! -f "$dap_dir/node_modules/@vscode/debugadapter-testsupport/package.json" ]; then
  mkdir -p "$dap_dir"
  if ! npm install --prefix "$dap_dir" --no-audit --no-fund --no-save --silent "$dap_pkg"; then
    echo "setup: warning: npm could not install $dap_pkg; the DAP client test will fail" >&2
  fi
fi

# The LSP client that drives korls in its test (ide/korls/tests/lsp): the
# protocol package pinned, with the vscode-jsonrpc it pins, in build/lsp-testsupport.
lsp_dir="$(cd "$(dirname "$0")/.." && pwd)/build/lsp-testsupport"
lsp_pkg="vscode-languageserver-protocol@3.17.5"
if [ ! -f "$lsp_dir/node_modules/vscode-languageserver-protocol/package.json" ]; then
  mkdir -p "$lsp_dir"
  if ! npm install --prefix "$lsp_dir" --no-audit --no-fund --no-save --silent "$lsp_pkg"; then
    echo "setup: warning: npm could not install $lsp_pkg; the LSP client test will fail" >&2
  fi
fi

# The VS Code extension's bundler and packager, as its package-lock.json pins
# them, into editors/vscode/node_modules (again when the lock changed). No
# install scripts run: the bundler's binary comes as a package of its own.
ext_dir="$(cd "$(dirname "$0")/.." && pwd)/editors/vscode"
if [ ! -f "$ext_dir/node_modules/.package-lock.json" ] ||
   [ "$ext_dir/package-lock.json" -nt "$ext_dir/node_modules/.package-lock.json" ]; then
  if ! (cd "$ext_dir" && npm ci --ignore-scripts --no-audit --no-fund --silent); then
    echo "setup: warning: npm could not install the VS Code extension's bundler; its packaging will fail" >&2
  fi
fi
