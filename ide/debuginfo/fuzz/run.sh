#!/usr/bin/env bash
# Builds the debug-information fuzz harnesses with clang (libFuzzer, ASan,
# UBSan) and runs each for a while: the list-file reader (fed merged lists our
# own tool chain writes for the harness's sources, as seeds) and the
# expression evaluator.
# Usage: ide/debuginfo/fuzz/run.sh [seconds-per-harness]   (default 60)
# Crashes land in build-fuzz-debuginfo/crashes/<harness>/.
set -euo pipefail
. "$(dirname "$0")/../../../scripts/fuzz_run.sh"
fuzz_init debuginfo "$@"
harnesses=(fuzz_debuginfo_listfile fuzz_debuginfo_evaluator)
fuzz_build "tools/common;driver;ide/link;ide/prompts;ide/workspace;platform;ide/debuginfo" "${harnesses[@]}"
# The seeds need our tool chain from an ordinary build (a fuzz build instruments it away).
korasm=""
for d in "${KOR_BIN_DIR:-}" build/bin build-dbg/bin build-tools/bin; do
  if [ -n "$d" ] && [ -x "$d/korasm" ]; then korasm="$(cd "$d" && pwd)/korasm"; break; fi
done

# Seeds for the list reader: the harness's own sources built by our tools
# (merged list, a single module's list, the wide layout flag, a hidden macro
# level) and a list of the older chain. The first byte is the harness's flags.
seeds="$b/seeds/fuzz_debuginfo_listfile"
rm -rf "$b/seedsrc"
mkdir -p "$seeds" "$b/seedsrc"
FUZZ_WRITE_SOURCES="$PWD/$b/seedsrc" "$b/bin/fuzz_debuginfo_listfile" || true
if [ -n "$korasm" ]; then
  (
    cd "$b/seedsrc"
    "$korasm" -88 -M -s -S -oprog.hex main.src util.src >/dev/null 2>&1 || true
    "$korasm" -88 -M -s -P1 -oprog1.hex main.src util.src >/dev/null 2>&1 || true
  )
else
  echo "no korasm found (set KOR_BIN_DIR): the list reader starts from the hand-written seed only"
fi
for f in prog.lst prog1.lst main.l; do
  if [ -f "$b/seedsrc/$f" ]; then
    { printf '\000'; cat "$b/seedsrc/$f"; } > "$seeds/$f"
    { printf '\002'; cat "$b/seedsrc/$f"; } > "$seeds/wide-$f"
  fi
done
printf '\001; older chain\n    1                    ; fuzz main\n    2  0000   FF         start:  nop\n    3         <01>               twice   r3\n    4  0001   3E                 inc     r3\n\n SYMBOL CONSTANTS\n FLAG 0001 BIT 00E0.3\n SYMBOL LABELS\n START 0000\n' \
  > "$seeds/older-chain"

fuzz_run 16384 "${harnesses[@]}"
