#!/usr/bin/env bash
# Builds the parser fuzz harnesses with clang (libFuzzer, ASan, UBSan) and runs
# each for a while. Usage: ide/workspace/fuzz/run.sh [seconds-per-harness]
# (default 60). Crashes land in build-fuzz-workspace/crashes/<harness>/.
set -euo pipefail
cd "$(dirname "$0")/../../.."
secs=${1:-60}
b=${FUZZ_BUILD_DIR:-build-fuzz-workspace}
CC=clang CXX=clang++ cmake -S . -B "$b" -G Ninja -DKOR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOR_COMPONENTS="tools/common;ide/link;ide/workspace" >/dev/null
harnesses=(fuzz_ini fuzz_settings fuzz_project fuzz_devicelist fuzz_device_file)
ninja -C "$b" -j2 "${harnesses[@]}"
seeds=ide/workspace/fuzz/seeds
for h in "${harnesses[@]}"; do
  corpus="$b/corpus/$h"
  crashes="$b/crashes/$h"
  rm -rf "$crashes"
  mkdir -p "$corpus" "$crashes"
  case $h in
    fuzz_device_file) cp sample/include/dev/*.Dev "$corpus"/ ;;
    fuzz_devicelist) cp sample/include/dev/DeviceList.dat "$corpus"/ ;;
    fuzz_project) cp sample/Projects/demo/demo.pjt "$seeds"/*.pjt "$corpus"/ 2>/dev/null || true ;;
    *) cp sample/bin/voka.env "$seeds"/*.env "$corpus"/ 2>/dev/null || true ;;
  esac
  echo "== $h: ${secs}s"
  "$b/bin/$h" -max_total_time="$secs" -max_len=4096 -artifact_prefix="$crashes/" "$corpus" 2>&1 |
    grep -E '^Done [0-9]+ runs|ERROR|SUMMARY' || true
  if [ -n "$(find "$crashes" -type f -print -quit)" ]; then
    echo "$h: FAILED, see $crashes"
    exit 1
  fi
done
echo "all harnesses ran without a crash"
