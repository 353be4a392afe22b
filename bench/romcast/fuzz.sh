#!/bin/sh
# Builds the romcast fuzz target with clang (libFuzzer + ASan + UBSan) and runs
# it. Usage: bench/romcast/fuzz.sh [seconds]   (default 600)
set -e
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SECS=${1:-600}
OUT=${FUZZ_OUT:-/tmp/romcast-fuzz}
mkdir -p "$OUT/corpus"
cp -n "$ROOT"/tools/romcast/fuzz/corpus/* "$OUT/corpus/" 2>/dev/null || true
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ROOT" -o "$OUT/romcast_fuzz" \
  "$ROOT/tools/romcast/fuzz/romcast_fuzz.cpp" "$ROOT/tools/romcast/romcast.cpp" \
  "$ROOT/tools/romcast/device.cpp" "$ROOT/tools/common/hexrec.cpp" \
  "$ROOT/tools/common/options.cpp" "$ROOT/tools/common/textfile.cpp" \
  "$ROOT/tools/common/paths.cpp" "$ROOT/tools/common/output.cpp"
cd "$OUT"
./romcast_fuzz -max_total_time="$SECS" -max_len=4096 -rss_limit_mb=2048 \
  -artifact_prefix="$OUT/" "$OUT/corpus"
