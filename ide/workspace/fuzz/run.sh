#!/usr/bin/env bash
# Builds the parser fuzz harnesses with clang (libFuzzer, ASan, UBSan) and runs
# each for a while, starting from real files: the sample installation's device
# files and device list, the demo project and "voka.env", and seeds/.
# Usage: ide/workspace/fuzz/run.sh [seconds-per-harness]   (default 60)
# Crashes land in build-fuzz-workspace/crashes/<harness>/.
set -euo pipefail
. "$(dirname "$0")/../../../scripts/fuzz_run.sh"
fuzz_init workspace "$@"
harnesses=(fuzz_ini fuzz_settings fuzz_project fuzz_devicelist fuzz_device_file)
fuzz_build "tools/common;driver;ide/link;ide/prompts;ide/workspace" "${harnesses[@]}"

seeds=ide/workspace/fuzz/seeds
fuzz_seed_files fuzz_device_file sample/include/dev/*.Dev
fuzz_seed_files fuzz_devicelist sample/include/dev/DeviceList.dat
fuzz_seed_files fuzz_project sample/Projects/demo/demo.pjt "$seeds"/*.pjt
fuzz_seed_files fuzz_ini sample/bin/voka.env "$seeds"/*.env
fuzz_seed_files fuzz_settings sample/bin/voka.env "$seeds"/*.env
fuzz_run 4096 "${harnesses[@]}"
