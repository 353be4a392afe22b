# The part of the fuzz run scripts they share, sourced by each
# (ide/korls/fuzz/run.sh, ide/korrun/fuzz/run.sh, ide/debuginfo/fuzz/run.sh,
# ide/workspace/fuzz/run.sh):
#   fuzz_init NAME "$@"              --help prints the caller's header; else goes to
#                                    the tree's top, secs=${1:-60},
#                                    b=${FUZZ_BUILD_DIR:-build-fuzz-NAME}
#   fuzz_build COMPONENTS HARNESS... configures $b with clang and builds the
#                                    harnesses; empties $b/seeds
#   fuzz_seed HARNESS FORMAT         one seed for HARNESS (a printf format)
#   fuzz_seed_files HARNESS FILE...  copies the FILEs that exist as seeds for
#                                    HARNESS (a pattern that matched nothing is
#                                    passed over)
#   fuzz_run MAX_LEN HARNESS...      each harness for $secs seconds from its
#                                    seeds ($b/seeds/HARNESS) and kept corpus;
#                                    stops at the first crash (in
#                                    $b/crashes/HARNESS/)

fuzz_init() {
  local name=$1
  shift
  if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    # The comment block under the caller's first line.
    sed -n '2,$p' "$0" | sed '/^#/!Q' | sed 's/^# \{0,1\}//'
    exit 0
  fi
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  secs=${1:-60}
  b=${FUZZ_BUILD_DIR:-build-fuzz-$name}
}

fuzz_build() {
  local components=$1
  shift
  CC=clang CXX=clang++ cmake -S . -B "$b" -G Ninja -DKOR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKOR_COMPONENTS="$components" >/dev/null
  ninja -C "$b" -j2 "$@"
  rm -rf "$b/seeds"
}

fuzz_seed() {
  local dir="$b/seeds/$1"
  mkdir -p "$dir"
  local n
  n=$(find "$dir" -type f | wc -l)
  # shellcheck disable=SC2059  # the seed is written as a printf format: \r\n, \005
  printf "$2" > "$dir/seed$((n + 1))"
}

fuzz_seed_files() {
  local dir="$b/seeds/$1" f
  shift
  mkdir -p "$dir"
  for f in "$@"; do
    if [ -f "$f" ]; then cp "$f" "$dir"/; fi
  done
}

fuzz_run() {
  local maxlen=$1 h
  shift
  for h in "$@"; do
    local corpus="$b/corpus/$h" crashes="$b/crashes/$h"
    rm -rf "$crashes"
    mkdir -p "$corpus" "$crashes"
    if [ -d "$b/seeds/$h" ]; then cp "$b/seeds/$h"/* "$corpus"/ 2>/dev/null || true; fi
    echo "== $h: ${secs}s"
    "$b/bin/$h" -max_total_time="$secs" -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$crashes/" "$corpus" 2>&1 | grep -E '^Done [0-9]+ runs|ERROR|SUMMARY' || true
    if [ -n "$(find "$crashes" -type f -print -quit)" ]; then
      echo "$h: FAILED, see $crashes"
      exit 1
    fi
  done
  echo "all harnesses ran without a crash"
}
