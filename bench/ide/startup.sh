#!/bin/sh
# Start-up benchmark of the IDE (not a test): time from program start to the
# main window shown, with the demo project and the simulated emulator, and the
# peak memory of the process. Targets: under 1 s and under 150 MB.
# Runs under xvfb-run when there is no display.
#   bench/ide/startup.sh [build-dir] [runs]
set -eu
BUILD=${1:-build}
RUNS=${2:-5}
BIN="$BUILD/bin/Tarvik"
PROJECT="$BUILD/Projects/demo/demo.pjt"
[ -x "$BIN" ] || { echo "no $BIN: build the tree first" >&2; exit 1; }
CFG=$(mktemp -d)
trap 'rm -rf "$CFG"' EXIT
mkdir -p "$CFG/tarvik" "$CFG/run"
chmod 700 "$CFG/run"
printf '[Comm Information]\nCommPort=SIM\nBaudrate=19200\n' > "$CFG/tarvik/voka.env"

one() {
  if [ -n "${DISPLAY:-}" ]; then
    /usr/bin/time -f 'peak %M KB' "$BIN" "$PROJECT" --exit-when-shown
  else
    xvfb-run -a -s "-screen 0 1280x800x24" \
      /usr/bin/time -f 'peak %M KB' "$BIN" "$PROJECT" --exit-when-shown
  fi
}

i=0
while [ "$i" -lt "$RUNS" ]; do
  XDG_CONFIG_HOME="$CFG" XDG_RUNTIME_DIR="$CFG/run" one 2>&1
  i=$((i + 1))
done | awk '
  /main window shown after/ { t = $5; n++; sum += t; if (t > max) max = t; if (min == "" || t < min) min = t }
  /^peak/ { kb = $2; if (kb > peak) peak = kb }
  END {
    if (n == 0) { print "no start-up figure (did the window come up?)"; exit 1 }
    printf "start to main window shown: min %.1f ms, mean %.1f ms, max %.1f ms over %d runs (target < 1000 ms)\n", min, sum / n, max, n
    printf "peak memory: %.1f MB (target < 150 MB)\n", peak / 1024
  }'
