#!/usr/bin/env bash
# Builds the Debian package of the whole system into build-pkg/ (or $PKG_BUILD_DIR):
# the programs linked against the system's libraries and stripped, then
# `cpack -G DEB` and `lintian` on the result (errors fail; warnings are shown).
# Prints the path of the .deb on the last line. The VS Code extension it ships is
# packaged from editors/vscode, or is the .vsix KOR_VSIX names.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
src=$(pwd)
dir=${PKG_BUILD_DIR:-build-pkg}
case $dir in /*) ;; *) dir=$src/$dir ;; esac

# The build type of scripts/build.sh, so the compiler cache serves the objects;
# the install step builds only what the package holds, never the tests.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${KOR_BUILD_TYPE:-Release}" -DKOR_PACKAGE=ON \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DKOR_VSIX="${KOR_VSIX:-}" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tarvik_package_inputs

rm -rf "$dir/packages"
(cd "$dir" && cpack -G DEB >/dev/null) || { echo "package: cpack failed" >&2; exit 1; }
deb=$(ls "$dir"/packages/tarvik_*.deb)

if command -v lintian >/dev/null 2>&1; then
  # lintian refuses to run as root unless told it may.
  report=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1) && lint=0 || lint=$?
  [ -n "$report" ] && echo "$report"
  if grep -q '^E: ' <<<"$report"; then
    echo "package: lintian found errors in $deb" >&2
    exit 1
  fi
  [ "$lint" -le 1 ] || { echo "package: lintian failed ($lint)" >&2; exit 1; }
else
  echo "package: lintian is not installed (scripts/setup.sh installs it); not checked" >&2
fi
echo "$deb"
