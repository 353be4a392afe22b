#!/usr/bin/env bash
# Installs what is needed, builds, then builds the bundled demo project with the
# console tool chain and shows what it produced.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
root=$(pwd)/${BUILD_DIR:-build}
bin=$root/bin
work=$(mktemp -d)
cp sample/Projects/demo/*.src sample/Projects/demo/*.inc "$work"/ 2>/dev/null || true
cd "$work"
for s in *.src; do
  echo "== $bin/kasm88 $s"
  "$bin/kasm88" "$s"
done
first=$(ls *.l | head -n 1)
echo "== $first"
cat "$first"
