#!/usr/bin/env bash
# Builds korrun's fuzz harness with clang (libFuzzer, ASan, UBSan) and runs it
# for a while: the Content-Length reader of korrun --dap, seeded with damaged
# framing (negative, non-numeric and too large lengths, bodies without a
# header, bare line ends).
# Usage: ide/korrun/fuzz/run.sh [seconds]   (default 60)
# Crashes land in build-fuzz-korrun/crashes/<harness>/.
set -euo pipefail
. "$(dirname "$0")/../../../scripts/fuzz_run.sh"
fuzz_init korrun "$@"
h=fuzz_korrun_framing
fuzz_build "ide/jsonrpc;ide/korrun" $h

# Seeds: the first byte picks the size of the reads.
fuzz_seed $h '\005Content-Length: 2\r\n\r\n{}'
fuzz_seed $h '\003Content-Length: -5\r\n\r\n{"seq":1}'
fuzz_seed $h '\007Content-Length: ten\r\n\r\n'
fuzz_seed $h '\011Content-Length: 999999999\r\n\r\n{"big":1}'
fuzz_seed $h '\002{"seq":1,"type":"request","command":"threads"}'
fuzz_seed $h '\001\n\n\r\n\n'
fuzz_seed $h '\040junk\nContent-Type: a\r\n\r\n'
fuzz_seed $h '\013hello\r\n\r\nxx'
fuzz_run 16384 $h
