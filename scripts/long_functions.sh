#!/usr/bin/env bash
# Lists the source files over 800 lines and the functions over 100 lines, longest first.
# Usage: scripts/long_functions.sh [FOLDER...]   (default: the whole tree)
# Benchmarks (bench/, */bench/) and tables (files named *table*) are left out: a table is
# long by its data, a benchmark is not read by newcomers. Functions are found by
# Universal Ctags (their first and last line); lambdas count with the function holding them.
# Limits: FILE_LINES (800) and FUNCTION_LINES (100) in the environment.
set -euo pipefail
if [ "${1:-}" = "--help" ]; then
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
command -v ctags >/dev/null || { echo "ctags (Universal Ctags) not found" >&2; exit 1; }
FILE_LINES=${FILE_LINES:-800}
FUNCTION_LINES=${FUNCTION_LINES:-100}
[ $# -gt 0 ] || set -- .
FILES=$(mktemp)
trap 'rm -f "$FILES"' EXIT
git ls-files -- "$@" | grep -E '\.(cpp|cc|h|hpp)$' \
  | grep -Ev '(^|/)bench/|(^|/)[^/]*table[^/]*$' > "$FILES" || true

echo "files over $FILE_LINES lines:"
xargs -r wc -l < "$FILES" | awk -v n="$FILE_LINES" '$2 != "total" && $1 > n { printf "  %s: %d\n", $2, $1 }' \
  | sort -t: -k2 -rn

echo "functions over $FUNCTION_LINES lines:"
xargs -r ctags --languages=C++ --language-force=C++ --c++-kinds=f --fields=+neZ -o - < "$FILES" \
  | awk -F'\t' -v n="$FUNCTION_LINES" '
      $1 ~ /^__anon/ { next }
      {
        line = end = 0; scope = ""
        for (i = 4; i <= NF; i++) {
          if ($i ~ /^line:/) line = substr($i, 6)
          else if ($i ~ /^end:/) end = substr($i, 5)
          else if ($i ~ /^scope:/) { scope = $i; sub(/^scope:[^:]*:/, "", scope) }
        }
        len = end - line + 1
        name = scope == "" ? $1 : scope "::" $1
        if (end && len > n) printf "%d\t  %s:%d %s: %d\n", len, $2, line, name, len
      }' \
  | sort -t$'\t' -k1,1 -rn | cut -f2-
