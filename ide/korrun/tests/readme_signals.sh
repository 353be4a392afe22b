#!/usr/bin/env bash
# The README's "Signals" and "Going back in time" commands, run as a user copies them: in a copy of the
# demo project, with our programs on PATH; the measurements and sigrok's view
# of the dump must be the ones the README shows.
set -u
here=$(cd "$(dirname "$0")" && pwd)
: "${KOR_BIN_DIR:?}" "${KOR_SOURCE_DIR:?}"
command -v sigrok-cli >/dev/null || { echo "readme_signals: sigrok-cli is missing (scripts/setup.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../../korls/tests/readme_block.sh" "$KOR_SOURCE_DIR/README.md" '## Signals' sh > "$work/block.sh" || exit 1
cp -r "$KOR_SOURCE_DIR/sample/Projects/demo" "$work/"
out=$(cd "$work" && PATH="$KOR_BIN_DIR:$PATH" TARVIK_ROOT="$KOR_SOURCE_DIR/sample" XDG_CONFIG_HOME="$work/config" \
      timeout 120 bash -e block.sh 2>&1) || { echo "$out"; echo "readme_signals: the README's commands failed" >&2; exit 1; }
status=0
for line in "measure: pulse LED_PORT.0: 3292 cycles (658.400 us)" \
            "measure: period LED_PORT.0: 26336 cycles (5.267 ms, 189.854 Hz)" \
            "written to lights.vcd" "written to bits.vcd" "timing-1: 658.400 μs (1.519 kHz)"; do
  grep -qF -- "$line" <<<"$out" || { echo "readme_signals: missing \"$line\"" >&2; status=1; }
done
grep -q '^\$var reg 8 .* LED_PORT \$end' "$work/demo/lights.vcd" || { echo "readme_signals: lights.vcd has no LED_PORT bus" >&2; status=1; }
# "Going back in time": its output exactly (every expect held, so no fail: line).
rm -rf "$work/demo" && cp -r "$KOR_SOURCE_DIR/sample/Projects/demo" "$work/"
"$here/../../korls/tests/readme_block.sh" "$KOR_SOURCE_DIR/README.md" '### Going back in time' sh > "$work/past.sh" || exit 1
pastOut=$(cd "$work" && PATH="$KOR_BIN_DIR:$PATH" TARVIK_ROOT="$KOR_SOURCE_DIR/sample" XDG_CONFIG_HOME="$work/config" \
          timeout 120 bash -e past.sh 2>&1) || { echo "$pastOut"; echo "readme_signals: going back in time failed" >&2; status=1; }
past=$(grep '^stop: ' <<<"$pastOut")
want="stop: 0020 main.src:11: srp     #0C0H
stop: 0020 main.src:11: srp     #0C0H
stop: 0027 main.src:14: ld      LED_PORT, r5
stop: 0027 main.src:14: ld      LED_PORT, r5
stop: 0027 main.src:14: ld      LED_PORT, r5
stop: 003B util.src:10: inc     r4
stop: 0027 main.src:14: ld      LED_PORT, r5
stop: 0024 main.src:13: call    next_pattern"
[ "$past" = "$want" ] || { echo "readme_signals: going back in time printed:"; echo "$past"; status=1; }
[ $status -eq 0 ] || echo "$out"
exit $status
