#!/bin/bash
# kasm88 throughput and peak memory beside sdas8051 on sources of the same shape, and
# kasm57's on a KOR4 source of the same length (taken from kasm88's folder, or $KASM57).
# Usage: bench/asm/run.sh [path/to/kasm88] [path/to/kasm57]
set -e
if [ "$1" = "--help" ]; then
  sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
KASM=${1:-${KASM88:-}}
if [ -z "$KASM" ]; then
  KASM=$(ls -t "$ROOT"/build*/bin/kasm88 2>/dev/null | head -1)
fi
[ -n "$KASM" ] && [ -f "$KASM" ] && KASM=$(cd "$(dirname "$KASM")" && pwd)/$(basename "$KASM")
[ -f "$KASM" ] && [ -x "$KASM" ] || { echo "kasm88 not found (give its path)"; exit 1; }
if ! command -v sdas8051 >/dev/null; then
  echo "installing sdcc (for sdas8051)"
  sudo -n apt-get install -y sdcc >/dev/null 2>&1 || apt-get install -y sdcc >/dev/null
fi
if [ ! -x /usr/bin/time ]; then
  echo "installing GNU time (peak memory figures)"
  sudo -n apt-get install -y time >/dev/null 2>&1 || apt-get install -y time >/dev/null
fi
K57=${2:-${KASM57:-$(dirname "$KASM")/kasm57}}
[ -f "$K57" ] && K57=$(cd "$(dirname "$K57")" && pwd)/$(basename "$K57")
if [ -x "$K57" ]; then
  exec python3 "$ROOT/bench/asm/bench_asm.py" "$KASM" "$(command -v sdas8051)" "$K57"
fi
echo "kasm57 not found beside kasm88: KOR4 figures left out"
exec python3 "$ROOT/bench/asm/bench_asm.py" "$KASM" "$(command -v sdas8051)"
