#!/usr/bin/env bash
# The layer check itself, on a small tree: an include up the order, a library
# file that includes the simulator, and a folder cycle are each named; a
# program's sim_* glue, a main.cpp and tests may include the simulator; a
# library that includes a folder it does not link is named.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../check_layers.py"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
add() { mkdir -p "$t/$(dirname "$1")"; printf '%s\n' "${@:2}" > "$t/$1"; }

# Allowed: down the order, the simulator from programs and their glue and tests.
add sim/engine.h '#pragma once'
add ide/link/status.h '#pragma once'
add ide/views/memory_view.cpp '#include "ide/link/status.h"'
add ide/korrun/main.cpp '#include "ide/korrun/sim_port.h"' '#include "sim/engine.h"'
add ide/korrun/sim_port.h '#include "sim/engine.h"'
add ide/views/tests/view_test.cpp '#include "sim/engine.h"' '#include "ide/korrun/sim_port.h"'
"$check" --root "$t" > "$t/out"

# Refused, each once.
add ide/views/sim_counts.h '#include "sim/engine.h"'
add ide/views/watch_view.cpp '#include "ide/views/sim_counts.h"'
add ide/views/disasm_view.cpp '#include "ide/build/build_commands.h"'
add ide/build/build_commands.h '#pragma once'
add ide/korrun/sim_helper.h '#include "sim/engine.h"'
add ide/korrun/korrun.cpp '#include "ide/korrun/sim_helper.h"'
add tools/asm/a.cpp '#include "tools/link/b.h"'
add tools/link/b.h '#include "tools/asm/a.h"'
add tools/asm/a.h '#pragma once'
if "$check" --root "$t" --table > "$t/out"; then
  echo "selftest: the bad tree passed" >&2
  exit 1
fi
expect() {
  if ! grep -qF -- "$1" "$t/out"; then
    echo "selftest: missing \"$1\" in:" >&2
    cat "$t/out" >&2
    exit 1
  fi
}
expect 'ide/views/sim_counts.h: includes sim/engine.h; only programs and their sim_* glue include the simulator'
expect 'ide/views/disasm_view.cpp: includes ide/build/build_commands.h, a layer above ide/views'
expect 'ide/korrun/sim_helper.h: includes sim/engine.h, but libraries include it too'
expect 'folder cycle: tools/asm <-> tools/link'
expect 'ide/views: ide/link (1), sim (1), ide/build (1)'
[ "$(grep -c 'sim/engine.h' "$t/out")" = 2 ] || { echo "selftest: allowed includes of sim/ named" >&2; cat "$t/out" >&2; exit 1; }

# The links: a library that includes a folder it does not link.
mkdir -p "$t/build"
printf '%s\t%s\t%s\t%s\t%s\n' \
  tarvik_link_status INTERFACE_LIBRARY "$t/ide/link" "$t/ide/link/status.h" '' \
  tarvik_views STATIC_LIBRARY "$t/ide/views" "$t/ide/views/memory_view.cpp" '' > "$t/build/layer_targets.txt"
rm -rf "$t/ide/build" "$t/ide/views/disasm_view.cpp" "$t/ide/views/sim_counts.h" "$t/ide/views/watch_view.cpp" "$t/ide/korrun/sim_helper.h" \
  "$t/ide/korrun/korrun.cpp" "$t/tools"
if "$check" --root "$t" --build "$t/build" > "$t/out"; then
  echo "selftest: a missing link passed" >&2
  exit 1
fi
expect 'tarvik_views: ide/views/memory_view.cpp includes ide/link/status.h, but tarvik_views does not link tarvik_link_status'
printf '%s\t%s\t%s\t%s\t%s\n' \
  tarvik_link_status INTERFACE_LIBRARY "$t/ide/link" "$t/ide/link/status.h" '' \
  tarvik_views STATIC_LIBRARY "$t/ide/views" "$t/ide/views/memory_view.cpp" '$<LINK_ONLY:tarvik_link_status>' \
  > "$t/build/layer_targets.txt"
"$check" --root "$t" --build "$t/build" > "$t/out"
