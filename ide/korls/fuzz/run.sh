#!/usr/bin/env bash
# Builds korls's fuzz harness with clang (libFuzzer, ASan, UBSan) and runs it
# for a while: framed messages into the server, and the same bytes as an open
# source that is indexed, assembled and asked about.
# Usage: ide/korls/fuzz/run.sh [seconds]   (default 60)
# Crashes land in build-fuzz-korls/crashes/.
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
cd "$(dirname "$0")/../../.."
secs=${1:-60}
b=${FUZZ_BUILD_DIR:-build-fuzz-korls}
CC=clang CXX=clang++ cmake -S . -B "$b" -G Ninja -DKOR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOR_COMPONENTS="tools/common;tools/asm;driver;ide/link;ide/prompts;ide/workspace;ide/korrun;ide/korls" \
  >/dev/null
ninja -C "$b" -j2 fuzz_korls_server

seeds="$b/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
n=0
seed() { n=$((n + 1)); printf "$1" > "$seeds/seed$n"; }
seed 'Content-Length: 58\r\n\r\n{"jsonrpc":"2.0","id":2,"method":"shutdown","params":null}'
seed 'main:\tld\tr4, #COUNT\nCOUNT\tequ\t8\n\tinclude "x.inc"\n\tend\n'
seed 'twice\tmacro\treg\n\tinc\treg\n\tendm\n\ttwice\tr5\n\tjr\tnz, nowhere\n'
seed 'Content-Length: 3\r\n\r\n[1]Content-Length: x\r\n\r\n'
corpus="$b/corpus"
crashes="$b/crashes"
rm -rf "$crashes"
mkdir -p "$corpus" "$crashes"
cp "$seeds"/* "$corpus"/
echo "== fuzz_korls_server: ${secs}s"
"$b/bin/fuzz_korls_server" -max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$crashes/" "$corpus" 2>&1 | grep -E '^Done [0-9]+ runs|ERROR|SUMMARY' || true
if [ -n "$(find "$crashes" -type f -print -quit)" ]; then
  echo "fuzz_korls_server: FAILED, see $crashes"
  exit 1
fi
echo "the harness ran without a crash"
