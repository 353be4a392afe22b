#!/bin/bash
# korrun --test on the simulated emulator: 100 small cases of the demo (a run
# to a break point and two expectations each), run with --jobs 1 (in one
# process) and --jobs 2 (korrun child processes); prints cases per second,
# best and worst of the rounds.
# Usage: bench/korrun/test_run.sh [build dir] [rounds]
set -e
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
ROUNDS=${2:-3}
BIN=$BUILD/bin
[ -x "$BIN/korrun" ] || { echo "korrun not found in $BIN (build first, or give the build dir)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARVIK_ROOT=$BUILD XDG_CONFIG_HOME=$work/config
cp -r "$ROOT/sample/Projects/demo" "$work/demo"
cd "$work/demo"
"$BIN/korasm" -88 -M -o demo main.src util.src >/dev/null
mkdir -p cases
for i in $(seq -w 1 100); do
  printf 'break main.src:14\ngo %d\nexpect r4 == %d\nexpect at == main.src:14\n' \
    $(( (10#$i - 1) % 8 + 1 )) $(( (10#$i) % 8 )) > cases/case$i.krs
done
for jobs in 1 2; do
  best=0 worst=999999
  for r in $(seq 1 "$ROUNDS"); do
    start=$(date +%s.%N)
    "$BIN/korrun" --project demo.pjt --test cases --jobs $jobs > out.txt || { tail -5 out.txt; exit 1; }
    end=$(date +%s.%N)
    rate=$(awk -v s="$start" -v e="$end" 'BEGIN { print 100 / (e - s) }')
    best=$(awk -v r="$rate" -v b="$best" 'BEGIN { print (r > b ? r : b) }')
    worst=$(awk -v r="$rate" -v w="$worst" 'BEGIN { print (r < w ? r : w) }')
  done
  printf -- '--jobs %d: %s; %.0f cases/s best, %.0f worst of %d rounds\n' $jobs "$(tail -1 out.txt)" "$best" "$worst" "$ROUNDS"
done
