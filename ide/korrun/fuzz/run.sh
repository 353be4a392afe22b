#!/usr/bin/env bash
# Builds korrun's fuzz harness with clang (libFuzzer, ASan, UBSan) and runs it
# for a while: the Content-Length reader of korrun --dap, seeded with damaged
# framing (negative, non-numeric and too large lengths, bodies without a
# header, bare line ends).
# Usage: ide/korrun/fuzz/run.sh [seconds]   (default 60)
# Crashes land in build-fuzz-korrun/crashes/<harness>/.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
cd "$(dirname "$0")/../../.."
secs=${1:-60}
b=${FUZZ_BUILD_DIR:-build-fuzz-korrun}
CC=clang CXX=clang++ cmake -S . -B "$b" -G Ninja -DKOR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOR_COMPONENTS="ide/korrun" >/dev/null
harnesses=(fuzz_korrun_framing)
ninja -C "$b" -j2 "${harnesses[@]}"

# Seeds: the first byte picks the size of the reads.
seeds="$b/seeds/fuzz_korrun_framing"
rm -rf "$seeds"
mkdir -p "$seeds"
n=0
seed() { n=$((n + 1)); printf "$1" > "$seeds/seed$n"; }
seed '\005Content-Length: 2\r\n\r\n{}'
seed '\003Content-Length: -5\r\n\r\n{"seq":1}'
seed '\007Content-Length: ten\r\n\r\n'
seed '\011Content-Length: 999999999\r\n\r\n{"big":1}'
seed '\002{"seq":1,"type":"request","command":"threads"}'
seed '\001\n\n\r\n\n'
seed '\040junk\nContent-Type: a\r\n\r\n'
seed '\013hello\r\n\r\nxx'

for h in "${harnesses[@]}"; do
  corpus="$b/corpus/$h"
  crashes="$b/crashes/$h"
  rm -rf "$crashes"
  mkdir -p "$corpus" "$crashes"
  cp "$seeds"/* "$corpus"/
  echo "== $h: ${secs}s"
  "$b/bin/$h" -max_total_time="$secs" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" "$corpus" 2>&1 | grep -E '^Done [0-9]+ runs|ERROR|SUMMARY' || true
  if [ -n "$(find "$crashes" -type f -print -quit)" ]; then
    echo "$h: FAILED, see $crashes"
    exit 1
  fi
done
echo "all harnesses ran without a crash"
