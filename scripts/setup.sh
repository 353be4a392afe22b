#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Idempotent: skips what is present.
set -euo pipefail
pkgs=(build-essential cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev
      clang libclang-rt-14-dev srecord
      qt6-base-dev libqscintilla2-qt6-dev libusb-1.0-0-dev xvfb xauth)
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
