#!/bin/sh
# Builds and runs a libFuzzer harness of the linker side.
# Usage: bench/link/fuzz.sh obj_reader|hex_codec [seconds]   (default 600)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
name=${1:?obj_reader or hex_codec}
secs=${2:-600}
build=$root/build-linkfuzz
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKOR_SANITIZE=ON -DKOR_FUZZ=ON \
    -DKOR_COMPONENTS="tools/common;tools/link" >/dev/null
fi
ninja -C "$build" -j2 "fuzz_$name" >/dev/null
corpus=$build/corpus_$name
mkdir -p "$corpus"
if [ "$name" = obj_reader ] && [ -z "$(ls -A "$corpus")" ]; then
  (cd "$corpus" && python3 -c "
import sys; sys.path.insert(0, '$here'); import bench_link as b
for i in range(3): b.make_object('seed%d.o' % i, i, 3, 0.4, relative_list=True)
" && rm -f ./*.l)
fi
cd "$build"
exec "./bin/fuzz_$name" -max_total_time="$secs" -print_final_stats=1 "$corpus"
