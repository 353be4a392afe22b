#!/usr/bin/env bash
# Checks that a program's manual page names every option its --help names.
#   check_man.sh BIN_DIR PROGRAM=MANPAGE...
# Options are taken from the help text in the three forms the programs use:
# "--word" anywhere, "-X..." opening a line (a trailing "xxx" is the value's
# placeholder: "-Bxxx" is -B), and "  m   : ..." lines of slash options (/m).
# In the page, "\-" is a dash and a font change separates words, so "\-B\fIfile"
# names -B. Exit status 1 when an option is missing or a help text has none.
set -uo pipefail
export LC_ALL=C
bin=${1:?usage: check_man.sh BIN_DIR PROGRAM=MANPAGE...}
shift
status=0

help_options() {
  local text=$1
  grep -oE '(^|[^A-Za-z0-9_-])--[A-Za-z][A-Za-z0-9-]*' <<<"$text" | sed -E 's/^[^-]//'
  grep -oE '^[[:space:]]*-[A-Za-z0-9?][A-Za-z0-9]*' <<<"$text" | sed -E 's/^[[:space:]]*//' |
    sed -E 's/^(-[A-Za-z0-9?][A-Za-z0-9]*[^x])x+$/\1/; s/^(-[A-Za-wyzA-Z0-9?])x+$/\1/'
  sed -nE 's/^[[:space:]]+([a-z?])( or ([a-z?]))?[[:space:]]+: .*/\/\1 \/\3/p' <<<"$text" |
    tr ' ' '\n' | grep -vx '/'
}

page_text() {
  sed -E -e 's/\\-/-/g' -e 's/\\f(\[[^]]*\]|\(..|.)/ /g' -e 's/\\\(..//g' "$1"
}

for pair in "$@"; do
  prog=${pair%%=*}
  page=${pair#*=}
  if [ ! -x "$bin/$prog" ]; then
    echo "check_man: $bin/$prog not built" >&2
    status=1
    continue
  fi
  if [ ! -f "$page" ]; then
    echo "check_man: $prog: no manual page $page" >&2
    status=1
    continue
  fi
  help=$("$bin/$prog" --help 2>&1)
  mapfile -t opts < <(help_options "$help" | sort -u)
  if [ ${#opts[@]} -eq 0 ]; then
    echo "check_man: $prog --help names no options (is it still the help text?)" >&2
    status=1
    continue
  fi
  text=$(page_text "$page")
  missing=()
  for o in "${opts[@]}"; do
    re=$(sed -E 's/[][\.*^$?+(){}|/]/\\&/g' <<<"$o")
    grep -qE "(^|[^A-Za-z0-9_-])$re([^A-Za-z0-9_-]|\$)" <<<"$text" || missing+=("$o")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "check_man: $page lacks options of $prog --help: ${missing[*]}" >&2
    status=1
  else
    echo "check_man: $prog: ${#opts[@]} options, all in $(basename "$page")"
  fi
done
exit $status
