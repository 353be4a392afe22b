#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $BUILD_DIR) as Release unless
# KOR_BUILD_TYPE names another build type: the whole tree, or only the targets
# KOR_TARGETS lists (space-separated; the demo builds its programs so). The demo
# and the tests share this one configuration, so either after the other finds
# what it needs built already.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${KOR_BUILD_TYPE:-Release}" "$@" >/dev/null
targets=()
[ -n "${KOR_TARGETS:-}" ] && read -r -a targets <<<"$KOR_TARGETS"
cmake --build "$BUILD_DIR" -j "$(nproc)" ${targets[@]:+--target "${targets[@]}"}
