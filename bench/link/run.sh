#!/bin/sh
# Link benchmark: klink88 against sdld. Usage: bench/link/run.sh [build dir]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
if ! command -v sdld >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y sdcc; else sudo apt-get install -y sdcc; fi
fi
exec python3 "$here/bench_link.py" --klink "$build/bin/klink88"
