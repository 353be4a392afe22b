#!/usr/bin/env bash
# Installs what is needed, runs the demo, builds everything and runs every test; then
# builds the tree again with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test there (set KOR_SKIP_SANITIZE=1 to leave that stage out). Between the two, the Debian package is
# built, installed, used and purged (KOR_SKIP_PACKAGE=1 leaves that out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# No debug tables for a test run (a shorter build); the package build uses the
# same type, so it is served from the compiler cache.
export KOR_BUILD_TYPE=${KOR_BUILD_TYPE:-Release}
# The README's first command first, as a newcomer runs it (the console demo);
# the build of every test then shares its configuration: the demo's programs
# must need no work (ninja says so), else the two commands build twice.
echo "== the demo (scripts/demo.sh), then the same programs through the test build"
DEMO_CONSOLE=1 scripts/demo.sh
demo_targets=$(DEMO_CONSOLE=1 scripts/demo.sh --targets)
rebuilt=$(KOR_TARGETS=$demo_targets scripts/build.sh)
if ! grep -q '^ninja: no work to do\.$' <<<"$rebuilt"; then
  echo "test: the test build rebuilt what the demo had built ($demo_targets):" >&2
  echo "$rebuilt" >&2
  exit 1
fi
scripts/build.sh
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"

if [ -z "${KOR_SKIP_PACKAGE:-}" ]; then
  echo "== the Debian package: built, installed, used, purged"
  scripts/package_test.sh
fi

if [ -z "${KOR_SKIP_SANITIZE:-}" ]; then
  echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  # -O1 without debug tables: the sanitizers' checks stay, the build takes half the time.
  BUILD_DIR=${SANITIZE_BUILD_DIR:-build-asan} scripts/build.sh -DKOR_SANITIZE=ON -DKOR_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DCMAKE_C_FLAGS_DEBUG=-O1
  LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "${SANITIZE_BUILD_DIR:-build-asan}" --output-on-failure -j "$(nproc)"
fi
