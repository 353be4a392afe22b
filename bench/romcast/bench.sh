#!/bin/bash
# Make mode on a 64 KB Intel-format image, side by side with srec_cat doing the
# same work (fill with FF over the ROM, then a 16-bit checksum). Prints the
# mean wall time per run of each and their ratio (target: romcast <= 0.3x).
# Usage: bench/romcast/bench.sh [path/to/romcast] [runs]
set -e
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RC=${1:-${ROMCAST:-}}
if [ -z "$RC" ]; then
  RC=$(ls -t "$ROOT"/build*/bin/romcast 2>/dev/null | head -1)
fi
RUNS=${2:-20}
[ -x "$RC" ] || { echo "romcast not found (give its path)"; exit 1; }
command -v srec_cat >/dev/null || { echo "srec_cat not installed"; exit 1; }

W=$(mktemp -d /tmp/romcast-bench.XXXXXX)
trap 'rm -rf "$W"' EXIT

# 64 KB of program in 32-byte records with a few gaps, as a linker writes it.
python3 - "$W/src.hex" <<'PY'
import sys, random
random.seed(7)
out = []
for a in range(0, 0x10000, 32):
    if (a // 32) % 97 == 5:
        continue  # a gap
    data = bytes(random.randrange(256) for _ in range(32))
    body = bytes([32, a >> 8, a & 0xFF, 0]) + data
    out.append(":" + body.hex().upper() + "%02X" % ((-sum(body)) & 0xFF))
out.append(":00000001FF")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY

# Times come from bash's own clock (EPOCHREALTIME, microseconds): reading it
# starts no process, so only the measured program is in each interval.
t_rc=0
t_sc=0
t_nil=0
for i in $(seq "$RUNS"); do
  cp "$W/src.hex" "$W/r.hex"
  s=${EPOCHREALTIME/[.,]/}; "$RC" /m V7C8xxB "$W/r.hex" >/dev/null; e=${EPOCHREALTIME/[.,]/}
  t_rc=$((t_rc + e - s))
  cp "$W/src.hex" "$W/s.hex"
  s=${EPOCHREALTIME/[.,]/}
  srec_cat "$W/s.hex" -intel -fill 0xFF 0 0x10000 -checksum-positive-b-e 0x10000 2 1 \
    -o "$W/s.obj" -intel >/dev/null
  e=${EPOCHREALTIME/[.,]/}
  t_sc=$((t_sc + e - s))
  # The cost of starting any program here, for reference.
  s=${EPOCHREALTIME/[.,]/}; /bin/true; e=${EPOCHREALTIME/[.,]/}
  t_nil=$((t_nil + e - s))
done
python3 - "$t_rc" "$t_sc" "$t_nil" "$RUNS" <<'PY'
import sys
rc, sc, nil, n = (int(v) for v in sys.argv[1:5])
print("romcast make, 64 KB image:  %8.2f ms per run (%d runs)" % (rc / n / 1e3, n))
print("srec_cat, same work:        %8.2f ms per run" % (sc / n / 1e3))
print("starting /bin/true:         %8.2f ms per run" % (nil / n / 1e3))
print("ratio romcast/srec_cat:     %8.2f (target <= 0.30)" % (rc / sc))
print("ratio without start cost:   %8.2f" % (max(rc - nil, 0) / max(sc - nil, 1)))
PY
