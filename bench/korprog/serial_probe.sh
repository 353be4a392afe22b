#!/bin/bash
# korprog's serial counter under a production line's abuse: WORKERS loops of
# PARTS runs each program the demo on the simulated emulator with one state
# file, half of them naming it through a symbolic link, and every KILL-th run
# is killed with kill -9 after a random moment; every 7th part fails its
# verification. Then checks and prints: every number reported once (programmed
# or spoiled), none missing but those held by killed runs (taken, never
# reported), no temporary file left beside the state file or in TMPDIR.
# Usage: bench/korprog/serial_probe.sh [build dir] [workers] [parts] [kill]
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
WORKERS=${2:-4}
PARTS=${3:-40}
KILL=${4:-5}
BIN=$BUILD/bin
[ -x "$BIN/korprog" ] || { echo "korprog not found in $BIN (build first, or give the build dir)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARVIK_ROOT=$BUILD XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/xdg TMPDIR=$work/tmp
mkdir -p "$work/tmp" "$work/line"
cp -r "$ROOT/sample/Projects/demo" "$work/demo"
cd "$work/demo"
"$BIN/korasm" -88 -ci -o demo main.src util.src >/dev/null
state=$work/line/board.serial
ln -s board.serial "$work/line/link.serial"

worker() {
  local w=$1 path=$state run pid fault
  [ $((w % 2)) -eq 0 ] && path=$work/line/link.serial
  for run in $(seq 1 "$PARTS"); do
    fault=
    [ $((run % 7)) -eq 0 ] && fault="--part-fault verify"
    # shellcheck disable=SC2086
    "$BIN/korprog" --project demo.pjt $fault --serial 3FF0,2,1 --serial-state "$path" program demo.hex \
      > "$work/out.$w.$run" 2>&1 &
    pid=$!
    if [ $(( (run + w) % KILL )) -eq 0 ]; then
      sleep "$(printf '0.%03d' $(( RANDOM % 120 )))"  # a run takes about 0.1 s
      kill -9 "$pid" 2>/dev/null || true
    fi
    wait "$pid" && echo 0 > "$work/rc.$w.$run" || echo $? > "$work/rc.$w.$run"
  done
}

start=$(date +%s.%N)
for w in $(seq 1 "$WORKERS"); do worker "$w" 2>/dev/null & done
wait
end=$(date +%s.%N)

runs=$((WORKERS * PARTS))
killed=$(cat "$work"/rc.* | grep -cx 137 || true)
failed=$(cat "$work"/rc.* | grep -vx 0 | grep -cvx 137 || true)
cat "$work"/out.* | sed -n 's/^program: ok, .*, serial \([0-9]*\)$/\1/p' | sort -n > "$work/reported"
cat "$work"/out.* | sed -n 's/^program: failed: .*; serial \([0-9]*\) spoiled$/\1/p' | sort -n > "$work/spoiled"
spoiled=$(wc -l < "$work/spoiled")
reported=$(wc -l < "$work/reported")
dups=$(sort -n "$work/reported" "$work/spoiled" | uniq -d | tr '\n' ' ')
temps_line=$(find "$work/line" -name '.board.serial.*' | wc -l)
temps_tmp=$(find "$work/tmp" -type f | wc -l)
# One more run takes the lock: it removes what killed writers left.
"$BIN/korprog" --project demo.pjt --serial 3FF0,2,1 --serial-state "$state" program demo.hex > "$work/last" 2>&1
sed -n 's/^program: ok, .*, serial \([0-9]*\)$/\1/p' "$work/last" >> "$work/reported"
temps_after=$(find "$work/line" -name '.board.serial.*' | wc -l)
next=$(sed -n 's/^next=//p' "$state")
list() { sed -n "s/^$1=//p" "$state" | tr ',' '\n' | sed '/^$/d'; }
{ cat "$work/reported"; list free; list spoiled; } | sort -u > "$work/accounted"
missing=$(seq 1 $((next - 1)) | sort | comm -23 - "$work/accounted" | sort -n | tr '\n' ' ')
nmissing=$(echo "$missing" | wc -w)

printf 'runs: %d (%d workers x %d parts, half through a link), %.1f s\n' "$runs" "$WORKERS" "$PARTS" \
  "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')"
echo "killed with kill -9: $killed; parts that failed verification: $failed, $spoiled reported spoiled"
echo "numbers reported ok: $reported (+1 by the closing run); next=$next"
echo "free (handed back): $(list free | tr '\n' ' ')"
echo "spoiled in the state file: $(list spoiled | tr '\n' ' ')"
echo "issued twice: ${dups:-none}"
echo "missing, held by killed runs: $nmissing (at most $killed) ${missing}"
echo "temporary state files beside the state file: $temps_line after the loops, $temps_after after the closing run"
echo "temporary files left in TMPDIR: $temps_tmp"
ok=1
[ -z "$dups" ] || ok=0
[ "$nmissing" -le "$killed" ] || ok=0
[ "$temps_after" -eq 0 ] || ok=0
[ "$failed" -le "$spoiled" ] || ok=0  # a killed run may have said it first
[ "$(list spoiled | sort -n)" = "$(sort -n "$work/spoiled")" ] || ok=0
[ $ok -eq 1 ] && echo "probe: ok" || { echo "probe: FAILED"; exit 1; }
