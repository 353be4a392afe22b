#!/bin/bash
# korrun --test on the simulated emulator, with --jobs 1 (in one process) and
# --jobs 2 (two korrun worker processes that take case after case), on two
# sets of the demo's cases:
#   short: 100 cases of a run to a break point and two expectations each
#          (a few milliseconds: what a case costs beside its work shows)
#   long:  20 cases of LONG_RUNS runs to the break point each (continue-go:
#          some 80 ms a case on this machine, the work in the session)
# Prints cases per second, best and worst of the rounds, and the speed-up of
# two jobs over one (best against best, worst against worst).
# On a machine busy with other work (other sessions' compilers) the figures
# swing widely and CPU-bound work cannot scale past this session's share of
# the cores: give the run its share (setsid, then nice -10 in its autogroup)
# or run it on an idle machine.
# Usage: bench/korrun/test_run.sh [build dir] [rounds]
# LONG_RUNS (default 400) sets the work of a long case.
set -e
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
ROUNDS=${2:-3}
LONG_RUNS=${LONG_RUNS:-400}
BIN=$BUILD/bin
[ -x "$BIN/korrun" ] || { echo "korrun not found in $BIN (build first, or give the build dir)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARVIK_ROOT=$BUILD XDG_CONFIG_HOME=$work/config
cp -r "$ROOT/sample/Projects/demo" "$work/demo"
cd "$work/demo"
"$BIN/korasm" -88 -M -o demo main.src util.src >/dev/null
mkdir -p short long
for i in $(seq -w 1 100); do
  printf 'break main.src:14\ngo %d\nexpect r4 == %d\nexpect at == main.src:14\n' \
    $(( (10#$i - 1) % 8 + 1 )) $(( (10#$i) % 8 )) > short/case$i.krs
done
for i in $(seq -w 1 20); do
  printf 'break main.src:14\ngo\ncontinue-go %d\nexpect at == main.src:14\n' $((LONG_RUNS + 10#$i)) > long/case$i.krs
done

# rate SET JOBS: sets best and worst (cases/s) of the rounds and the last summary.
rate() {
  local set=$1 jobs=$2 n r start end v
  n=$(ls "$set" | wc -l)
  best=0 worst=999999
  for r in $(seq 1 "$ROUNDS"); do
    start=$(date +%s.%N)
    "$BIN/korrun" --project demo.pjt --test "$set" --jobs "$jobs" > out.txt || { tail -5 out.txt; exit 1; }
    end=$(date +%s.%N)
    v=$(awk -v n="$n" -v s="$start" -v e="$end" 'BEGIN { print n / (e - s) }')
    best=$(awk -v r="$v" -v b="$best" 'BEGIN { print (r > b ? r : b) }')
    worst=$(awk -v r="$v" -v w="$worst" 'BEGIN { print (r < w ? r : w) }')
  done
  summary=$(tail -1 out.txt)
}

for set in short long; do
  rate "$set" 1
  b1=$best w1=$worst
  ms=$(awk -v r="$b1" 'BEGIN { printf "%.1f", 1000 / r }')
  printf -- '%-5s --jobs 1: %s; %.1f cases/s best, %.1f worst of %d rounds (%s ms a case)\n' \
    "$set" "$summary" "$b1" "$w1" "$ROUNDS" "$ms"
  rate "$set" 2
  printf -- '%-5s --jobs 2: %s; %.1f cases/s best, %.1f worst of %d rounds; %.2fx best, %.2fx worst\n' \
    "$set" "$summary" "$best" "$worst" "$ROUNDS" \
    "$(awk -v a="$best" -v b="$b1" 'BEGIN { print a / b }')" "$(awk -v a="$worst" -v b="$w1" 'BEGIN { print a / b }')"
done
