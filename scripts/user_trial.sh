#!/usr/bin/env bash
# A user's trial of the IDE under Xvfb, driven by the real keys with xdotool:
# a syntax error typed and built with Shift+F12 (the build must read the typed
# text), File > Exit (the questions must come), then typing, `kill -9` and a
# restart (the recovery offer must come). Screenshots go to $OUT (default
# build/user-trial). Needs Xvfb, xdotool and ImageMagick's convert.
#   scripts/user_trial.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
OUT=${OUT:-$BUILD/user-trial}
DISP=${TRIAL_DISPLAY:-:57}
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "user_trial: $tool is missing" >&2; exit 2; }
done
rm -rf "$OUT"; mkdir -p "$OUT"
work=$(mktemp -d); trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r sample/Projects/demo "$work/demo"
# main.src opens with the project.
sed -i 's|^Src0=./main.src,0,|Src0=./main.src,1,|' "$work/demo/demo.pjt"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
export XDG_RUNTIME_DIR="$work/run" TARVIK_ROOT="$PWD/$BUILD"   # the build tree is laid out as an installation
mkdir -p "$HOME" "$XDG_CONFIG_HOME/tarvik" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
printf '[Comm Information]\nCommPort=SIM\n[System Infomation]\nEmulator=1\n[System Information]\nAutoSave=0\n' \
  >"$XDG_CONFIG_HOME/tarvik/voka.env"

Xvfb "$DISP" -screen 0 1280x800x24 >/dev/null 2>&1 &
export DISPLAY=$DISP
sleep 1
if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & sleep 1; fi

shot() { import -window root "$OUT/$1.png"; echo "  screenshot $OUT/$1.png"; }
fail() { echo "user_trial: FAIL: $*" >&2; shot failure; exit 1; }
# The first visible window whose name matches, within $2 seconds.
wait_window() {
  local i
  for ((i = 0; i < ${2:-20} * 4; i++)); do
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 && return 0
    sleep 0.25
  done
  return 1
}
key() { xdotool key --clearmodifiers "$@"; sleep 0.4; }
click_editor() {
  eval "$(xdotool getwindowgeometry --shell "$MAIN")"
  xdotool mousemove --window "$MAIN" $((WIDTH / 2)) $((HEIGHT / 2)) click 1
  sleep 0.3
}
start_ide() {
  "$BUILD/bin/Tarvik" --no-splash "$work/demo/demo.pjt" >"$work/ide.log" 2>&1 &
  IDE=$!
  MAIN=$(wait_window "Tarvik" 30) || fail "the IDE did not show its window"
  xdotool windowactivate --sync "$MAIN" 2>/dev/null || xdotool windowfocus "$MAIN"
  sleep 2
}

echo "== type a syntax error, Shift+F12"
start_ide
shot 0-started
# The editors are children of the main window: a click in its middle lands in main.src.
click_editor
key ctrl+Home
xdotool type --delay 30 "            bogus   r1"
key Return
key shift+F12
wait_window "Confirmation" 10 >/dev/null && key n   # "Save a project demo?" No: the text is saved all the same
sleep 8
grep -q "bogus" "$work/demo/main.src" || fail "the build did not save the typed text"
grep -qi "error" "$work/demo/result_err.txt" 2>/dev/null || fail "the build did not report the typed error"
shot 1-build-with-typed-error

echo "== File > Exit: the questions come, Escape keeps the IDE"
# main.src again (the build window may be the tab in front): Window > 1.
key alt+w; key 1
click_editor
key ctrl+End
xdotool type --delay 30 "; not saved yet"
key alt+f; key x
wait_window "Confirmation" 5 >/dev/null || fail "no \"Save a project\" question at exit"
key n        # "Save a project demo?" No
sleep 1
shot 2-exit-save-changes-question
key Escape   # "Save changes to main.src?" Cancel
sleep 1
kill -0 "$IDE" 2>/dev/null || fail "the IDE ended although the exit was cancelled"
grep -q "not saved yet" "$work/demo/main.src" && fail "Cancel saved the text"

echo "== type, let the recovery file be written (within 2 s), kill -9, restart"
click_editor
key ctrl+End
xdotool type --delay 30 "; typed just before the crash"
sleep 3
ls "$XDG_STATE_HOME/tarvik/recovery/"*.rec >/dev/null 2>&1 || fail "no recovery file was written"
kill -9 "$IDE"; wait "$IDE" 2>/dev/null || true
start_ide
wait_window "Recovery" 10 >/dev/null || fail "no recovery offer after the restart"
shot 3-recovery-offer
key Return   # Yes
sleep 1
shot 4-recovered
kill "$IDE" 2>/dev/null || true
echo "user_trial: passed; screenshots in $OUT"
