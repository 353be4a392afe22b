#!/bin/bash
# Simulated KOR8 instructions per second on a tight loop, beside s51 (Debian
# package sdcc-ucsim) running an 8051 loop of the same shape.
# Target: at least 100 million KOR8 instructions per second, and faster than s51.
# Usage: bench/sim/run.sh [path/to/korsim_bench] [outer loop count]
set -e
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B=${1:-$(ls -t "$ROOT"/build*/bin/korsim_bench 2>/dev/null | head -1)}
[ -x "$B" ] || { echo "korsim_bench not found (build target korsim_bench, or give its path)"; exit 1; }
if ! command -v s51 >/dev/null; then
  echo "installing sdcc-ucsim (for s51)"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq sdcc-ucsim >/dev/null 2>&1 || echo "note: s51 could not be installed - no comparison"
fi
exec "$B" ${2:-2000}
