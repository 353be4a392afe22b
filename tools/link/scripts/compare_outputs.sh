#!/usr/bin/env bash
# Builds the demo projects and runs the linker's and korasm's end-to-end test fixtures twice,
# once with the linkers of OLD_DIR and once with those of BUILD_DIR, and compares every file
# the runs leave (hex, binary, map, .sit, .dbg, merged list, patched list files, messages)
# byte for byte. Run by hand around a change that must not alter the linkers' output:
#
#   cp build/bin/klink88 build/bin/klink57 build/tests/link_tests OLD_DIR/   # before
#   ... change, rebuild ...
#   tools/link/scripts/compare_outputs.sh OLD_DIR build
#
# OLD_DIR holds klink88, klink57 and link_tests as built before the change; BUILD_DIR is the
# build tree after it (its bin/ also gives the assemblers and korasm both runs use).
# The test fixtures live in temporary directories the tests remove: a preloaded shim gives
# those directories fixed names, copies each one away when its test leaves it, and fixes
# the names of those directories. The assemblers are static programs whose clock no shim
# reaches: the time stamps they write (the first word of an object, the date line of a list
# file, and what the linker copies of them: the debug file's time, the merged list) are
# masked before the comparison; everything else is compared as written.
set -euo pipefail
[ $# -eq 2 ] || { sed -n 2,13p "$0" | sed 's/^# \{0,1\}//'; exit 2; }
OLD=$(cd "$1" && pwd)
BUILD=$(cd "$2" && pwd)
SRC=$(cd "$(dirname "$0")/../../.." && pwd)
WORK=$(mktemp -d /tmp/klinkcmp.XXXXXX)

cat > "$WORK/shim.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>
static int made, saved;
static char current[PATH_MAX];
char* mkdtemp(char* t) {
  size_t n = strlen(t);
  if (n < 6) return NULL;
  char cmd[PATH_MAX + 16];
  snprintf(t + n - 6, 7, "c%05d", made++);
  snprintf(cmd, sizeof cmd, "rm -rf '%s'", t);
  if (system(cmd) != 0) return NULL;
  return mkdir(t, 0700) == 0 ? t : NULL;
}
int chdir(const char* p) {
  static int (*real)(const char*);
  if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "chdir");
  const char* snap = getenv("KLINKCMP_SNAP");
  if (snap && current[0] && strncmp(p, current, strlen(current)) != 0) {
    char cmd[3 * PATH_MAX];
    snprintf(cmd, sizeof cmd, "mkdir -p '%s' && cp -a '%s' '%s/%04d'", snap, current, snap, saved++);
    if (system(cmd) != 0) fprintf(stderr, "klinkcmp: cannot copy %s\n", current);
    current[0] = 0;
  }
  int r = real(p);
  if (r == 0 && (strncmp(p, "/tmp/klinktest.", 15) == 0 || strncmp(p, "/tmp/kore2e.", 12) == 0))
    snprintf(current, sizeof current, "%s", p);
  return r;
}
C
cc -shared -fPIC -O1 -o "$WORK/shim.so" "$WORK/shim.c" -ldl

filter=*
if command -v srec_cat >/dev/null; then export KOR_SREC_CAT=$(command -v srec_cat); else filter=-*SrecCat*; fi

# Both runs work in the same directory: objects and messages hold their paths.
run() {  # run <name> <linker dir> <link_tests>
  local name=$1 linkers=$2 tests=$3 out=$WORK/run
  mkdir -p "$out/bin"
  cp -a "$BUILD"/bin/. "$out/bin/"
  cp "$linkers/klink88" "$out/bin/klink88"
  cp "$linkers/klink57" "$out/bin/klink57"
  ln -sf klink88 "$out/bin/klink86"
  ln -sf klink57 "$out/bin/klink56"
  export LD_PRELOAD=$WORK/shim.so KOR_BIN_DIR=$out/bin
  local n=0
  for p in "demo -88 main.src util.src" "demo -86 main.src util.src" \
           "demo4 -57 main.src fill.src" "demo4 -56 main.src fill.src"; do
    set -- $p
    local proj=$1 core=$2
    shift 2
    for opts in "-M" "-m -M -S -g -b" "-ci -b -CAA -m -S -M" "-O -s -m -M -S"; do
      n=$((n + 1))
      local d=$out/projects/$n-$proj$core
      mkdir -p "$d"
      cp -a "$SRC/sample/Projects/$proj/." "$d/"
      (cd "$d" && "$out/bin/korasm" $core $opts -o "$proj" "$@" > korasm.out 2>&1; echo "$?" > korasm.status) || true
    done
  done
  KLINKCMP_SNAP=$out/fixtures/link_tests GTEST_FILTER=$filter "$tests" > "$out/link_tests.out" 2>&1 ||
    echo "$name: link_tests failed (see $WORK/$name/link_tests.out)"
  for e in korasm_e2e_kor8_tests korasm_e2e_kor4_tests; do
    KLINKCMP_SNAP=$out/fixtures/$e "$BUILD/tests/$e" > "$out/$e.out" 2>&1 ||
      echo "$name: $e failed (see $WORK/$name/$e.out)"
  done
  unset LD_PRELOAD KLINKCMP_SNAP
  rm -rf "$out/bin"
  mv "$out" "$WORK/$name"
}

run old "$OLD" "$OLD/link_tests"
run new "$BUILD/bin" "$BUILD/tests/link_tests"

# Masks the assemblers' time stamps in place (see above).
mask() {
  find "$1" -type f \( -name '*.o' -o -name '*.dbg' -o -name '*.l' -o -name '*.lst' \) -print0 |
    xargs -0 -r python3 -c '
import re, sys
for p in sys.argv[1:]:
    b = bytearray(open(p, "rb").read())
    if p.endswith(".o") and len(b) >= 4: b[0:4] = bytes(4)
    elif p.endswith(".dbg") and len(b) >= 8: b[4:8] = bytes(4)
    else: b = re.sub(rb"(?m)^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2}[ 0-9]{3} [0-9:]{8} [0-9]{4}", b"<time>", bytes(b))
    open(p, "wb").write(b)'
}
mask "$WORK/old"
mask "$WORK/new"

same=0 differ=0
while IFS= read -r f; do
  if [ ! -e "$WORK/new/$f" ]; then echo "only before: $f"; differ=$((differ + 1))
  elif cmp -s "$WORK/old/$f" "$WORK/new/$f"; then same=$((same + 1))
  else echo "differs: $f"; differ=$((differ + 1)); fi
done < <(cd "$WORK/old" && find projects fixtures -type f | sort)
while IFS= read -r f; do
  [ -e "$WORK/old/$f" ] || { echo "only after: $f"; differ=$((differ + 1)); }
done < <(cd "$WORK/new" && find projects fixtures -type f | sort)
echo "projects: $(ls "$WORK/old/projects" | wc -l) builds; fixture directories:" \
  "$(find "$WORK/old/fixtures" -mindepth 2 -maxdepth 2 -type d | wc -l)"
echo "files identical: $same, different or missing: $differ (kept in $WORK)"
[ "$differ" -eq 0 ]
