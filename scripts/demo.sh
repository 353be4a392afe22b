#!/usr/bin/env bash
# Installs what is needed, builds, then builds the bundled demo project with the
# tool chain and debugs it on the simulated emulator: in the IDE when a display is
# present, else as a console run with korrun (run to the label "loop", show registers).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
root=$(pwd)/${BUILD_DIR:-build}     # the build tree is laid out as an installation
bin=$root/bin
export TARVIK_ROOT=$root
# Keep the demo's settings apart from the user's own.
export XDG_CONFIG_HOME=${DEMO_CONFIG_HOME:-$root/demo-config}
mkdir -p "$XDG_CONFIG_HOME"

work=$root/demo-run
rm -rf "$work" && mkdir -p "$work" && cp -r "$root"/Projects/demo/. "$work"/
cd "$work"

echo "== korasm -88 -M -o demo main.src util.src"
"$bin/korasm" -88 -M -o demo main.src util.src
echo "== produced in $work:"
ls -l demo.hex demo.lst main.o main.l util.o util.l
echo "== demo.hex"
cat demo.hex

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${DEMO_CONSOLE:-}" ]; then
  echo "== starting Tarvik on the demo project (simulated emulator)"
  exec "$bin/Tarvik" "$work/demo.pjt"
fi
echo "== korrun: download to the simulated emulator, run to 'loop'"
"$bin/korrun" --project demo.pjt demo.hex --to loop --lst demo.lst --regs
