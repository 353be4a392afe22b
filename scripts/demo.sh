#!/usr/bin/env bash
# Installs what is needed, builds, then builds the bundled demo project with the
# tool chain and debugs it on the simulated emulator: in the IDE when a display is
# present, else as a console run with korrun (run to the label "loop", show registers).
# Builds only what the demo runs (the programs below and the sample installation),
# in the configuration scripts/test.sh builds everything in.
#   scripts/demo.sh [--targets]    (--targets: print the build targets and stop)
set -euo pipefail
cd "$(dirname "$0")/.."
targets="korasm kasm88 klink88 korrun sample_installation"
gui=""
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${DEMO_CONSOLE:-}" ]; then
  gui=1
  targets="$targets Tarvik"
fi
case ${1:-} in
  --targets) echo "$targets"; exit 0 ;;
  "") ;;
  -h|--help) echo "usage: scripts/demo.sh [--targets]"; exit 0 ;;
  *) echo "demo: unknown argument $1 (usage: scripts/demo.sh [--targets])" >&2; exit 2 ;;
esac
# The system's packages only: the Node modules are for tests and packaging.
scripts/setup.sh --system
KOR_TARGETS=$targets scripts/build.sh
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

if [ -n "$gui" ]; then
  echo "== starting Tarvik on the demo project (simulated emulator)"
  exec "$bin/Tarvik" "$work/demo.pjt"
fi
echo "== korrun: download to the simulated emulator, run to 'loop'"
"$bin/korrun" --project demo.pjt demo.hex --to loop --lst demo.lst --regs
