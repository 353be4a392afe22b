#!/bin/bash
# Builds the assembler fuzz harness with clang (libFuzzer, ASan, UBSan) and runs it for one
# assembler of the family.
# Usage: tools/asm/fuzz/run.sh [kasm88|kasm86|kasm57|kasm56] [seconds] [extra libFuzzer options...]
# (the assembler may be left out: kasm88, or $KASM_FUZZ_TARGET when set)
set -e
if [ "$1" = "--help" ] || [ "$1" = "-h" ]; then
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
TARGET=${KASM_FUZZ_TARGET:-kasm88}
case "$1" in
  kasm88|kasm86|kasm57|kasm56) TARGET=$1; shift ;;
  kasm*) echo "unknown assembler: $1 (kasm88, kasm86, kasm57, kasm56)" >&2; exit 2 ;;
esac
SECS=${1:-120}
shift || true
OUT=${FUZZ_OUT:-/tmp/kasm-fuzz}
# One harness binary serves every assembler; corpus and findings are kept per assembler.
mkdir -p "$OUT/$TARGET/corpus"
case "$TARGET" in
  kasm57|kasm56) SEEDS=corpus4 ;;
  *) SEEDS=corpus ;;
esac
cp -n "$ROOT"/tools/asm/fuzz/$SEEDS/* "$OUT/$TARGET/corpus/" 2>/dev/null || true
if [ "$SEEDS" = corpus ]; then
  # A source with an include file: the harness separates its files with a 0 byte.
  printf '\tld r1, #5\nlab:\tjr lab\n\tinclude "a.inc"\n\tend\n\0m\tmacro a\nx:\tdjnz r1, x\n\tdb a\n\tendm\n\tm 5\n' \
    > "$OUT/$TARGET/corpus/include-seed"
fi
SRC=$(ls "$ROOT"/tools/asm/core/*.cpp "$ROOT"/tools/asm/kor8/*.cpp "$ROOT"/tools/asm/kor8r/*.cpp \
      "$ROOT"/tools/asm/kor4/*.cpp "$ROOT"/tools/common/{options,textfile,paths,output,objfile}.cpp)
BIN="$OUT/fuzz_kasm"
NEWEST=$(ls -t $SRC "$ROOT/tools/asm/fuzz/fuzz_kasm.cpp" "$ROOT"/tools/asm/*/*.h "$ROOT"/tools/common/*.h | head -1)
if [ ! -x "$BIN" ] || [ "$NEWEST" -nt "$BIN" ]; then
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$ROOT" $SRC "$ROOT/tools/asm/fuzz/fuzz_kasm.cpp" -o "$BIN.tmp"
  mv "$BIN.tmp" "$BIN"
fi
DICT="$ROOT/tools/asm/fuzz/kasm.dict"
[ "$SEEDS" = corpus4 ] && DICT="$ROOT/tools/asm/fuzz/kasm4.dict"
cd "$OUT/$TARGET"
export KASM_FUZZ_TARGET=$TARGET
exec "$BIN" -max_total_time="$SECS" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
  -dict="$DICT" "$@" corpus
