#!/bin/bash
# Builds the kasm88 fuzz harness with clang (libFuzzer, ASan, UBSan) and runs it.
# Usage: tools/asm/fuzz/run.sh [seconds] [extra libFuzzer options...]
set -e
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
SECS=${1:-120}
shift || true
OUT=${FUZZ_OUT:-/tmp/kasm-fuzz}
mkdir -p "$OUT/corpus"
cp -n "$ROOT"/tools/asm/fuzz/corpus/* "$OUT/corpus/" 2>/dev/null || true
SRC=$(ls "$ROOT"/tools/asm/core/*.cpp "$ROOT"/tools/asm/kor8/*.cpp \
      "$ROOT"/tools/common/{options,textfile,paths,output,objfile}.cpp)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ROOT" $SRC "$ROOT/tools/asm/fuzz/fuzz_kasm.cpp" -o "$OUT/fuzz_kasm"
cd "$OUT"
exec ./fuzz_kasm -max_total_time="$SECS" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
  -dict="$ROOT/tools/asm/fuzz/kasm.dict" "$@" corpus
