#!/usr/bin/env bash
# Builds korls's fuzz harness with clang (libFuzzer, ASan, UBSan) and runs it
# for a while: framed messages into the server, and the same bytes as an open
# source that is indexed, assembled and asked about.
# Usage: ide/korls/fuzz/run.sh [seconds]   (default 60)
# Crashes land in build-fuzz-korls/crashes/fuzz_korls_server/.
set -euo pipefail
. "$(dirname "$0")/../../../scripts/fuzz_run.sh"
fuzz_init korls "$@"
h=fuzz_korls_server
fuzz_build "tools/common;tools/asm;driver;ide/link;ide/prompts;ide/workspace;ide/lang;ide/jsonrpc;ide/korrun;ide/korls" $h

fuzz_seed $h 'Content-Length: 58\r\n\r\n{"jsonrpc":"2.0","id":2,"method":"shutdown","params":null}'
fuzz_seed $h 'main:\tld\tr4, #COUNT\nCOUNT\tequ\t8\n\tinclude "x.inc"\n\tend\n'
fuzz_seed $h 'twice\tmacro\treg\n\tinc\treg\n\tendm\n\ttwice\tr5\n\tjr\tnz, nowhere\n'
fuzz_seed $h 'Content-Length: 3\r\n\r\n[1]Content-Length: x\r\n\r\n'
fuzz_run 8192 $h
