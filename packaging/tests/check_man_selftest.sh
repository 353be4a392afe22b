#!/usr/bin/env bash
# The manual page check itself: a page that leaves out one option of each form
# fails naming exactly those; the complete page passes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
cat > "$t/fake" <<'END'
#!/bin/sh
cat <<'HELP'
usage: fake [--alpha N] [--beta-gamma] file
  -Bxxx : read names from xxx
  -cs   : one format
  -x    : no placeholder
  -88   : a core
--delta, else nothing; pseudo-terminal and fake-one are words
	  - option
			q      : quick
			h or ? : help
HELP
END
chmod +x "$t/fake"
full='.TH FAKE 1
.B \-\-alpha
.BR \-\-beta\-gamma " and " \-\-delta
.BI \-B file
.B \-cs
.B \-x
.B \-88
.BR /q ", " /h ", " /?'
printf '%s\n' "$full" > "$t/full.1"
# Left out: --beta-gamma, -B, -cs, /? ("-csv" and "-c" do not stand in for -cs).
printf '%s\n' '.TH FAKE 1' '.B \-\-alpha' '.B \-\-delta \-c \-csv \-x \-88' \
  '.BR /q " " /h' > "$t/short.1"

"$here/check_man.sh" "$t" fake="$t/full.1" > /dev/null
if "$here/check_man.sh" "$t" fake="$t/short.1" 2> "$t/err"; then
  echo "selftest: the incomplete page passed" >&2
  exit 1
fi
want="lacks options of fake --help: --beta-gamma -B -cs /?"
grep -qF -- "$want" "$t/err" || { echo "selftest: expected '$want', got: $(cat "$t/err")" >&2; exit 1; }
echo "selftest: ok"
