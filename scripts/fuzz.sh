#!/bin/sh
# Fuzzes every reader of outside input with its libFuzzer target (fuzz/).
#
#   sh scripts/fuzz.sh [seconds]             build (build/fuzz: clang, ASan, UBSan)
#                                            and run every target that long
#                                            (default 30), several at once
#   sh scripts/fuzz.sh --coverage [seconds]  the same run (none for 0, the
#                                            default), then every corpus replayed
#                                            in a coverage build (build/fuzz-coverage)
#                                            and the line coverage of each target's
#                                            reader printed
#
# A target starts from its checked-in seeds (fuzz/corpus/<target>) and the
# corpus earlier runs grew (build/fuzz/corpus/<target>), with its dictionary
# (fuzz/dict/<target>.dict) when it has one, and the libFuzzer options on
# the "// Options:" line of its source. The run fails on any crash,
# sanitizer report, leak or time-out, printing the path of the reproducer;
# each target's inputs a second are printed, "below 10000" beside a target
# slower than that.
# FUZZ_JOBS sets how many targets run at once (default: the number of cores);
# FUZZ_TARGETS="a b" runs and measures only those targets.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
work=$root/build/fuzz
# The rate every target should reach; a slower one is marked (not failed:
# the rate depends on the machine and its load).
min_rate=10000

# One target: sh scripts/fuzz.sh --run-one <binary dir> <target> <seconds>
if [ "${1:-}" = "--run-one" ]; then
  bin=$2 target=$3 seconds=$4
  log=$work/logs/$target.log
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target" "$work/logs"
  set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$target/"
  if [ -f "fuzz/dict/$target.dict" ]; then set -- "$@" -dict="fuzz/dict/$target.dict"; fi
  # shellcheck disable=SC2046 # the options are words
  set -- "$@" $(sed -n 's|^// Options: ||p' "fuzz/$target.cc")
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin/$target" "$@" "$work/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    slow=""
    if [ "${rate:-0}" -lt "$min_rate" ]; then slow="  below $min_rate"; fi
    printf '%-20s ok    %8s exec/s%s\n' "$target" "${rate:-?}" "$slow"
    exit 0
  fi
  unit=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
  printf '%-20s FAIL  reproducer: %s\n' "$target" "${unit:-none (see $log)}"
  grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -n 5 | sed 's/^/    /'
  exit 1
fi

coverage=0
if [ "${1:-}" = "--coverage" ]; then
  coverage=1
  shift
  seconds=${1:-0}
else
  seconds=${1:-30}
fi
jobs=${FUZZ_JOBS:-$(nproc)}
targets=${FUZZ_TARGETS:-$(sed -n 's/^korvan_add_fuzz(\([a-z0-9_]*\).*/\1/p' fuzz/CMakeLists.txt)}

build() {  # build <dir> [extra compiler flags]
  mkdir -p "$1"
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKORVAN_FUZZ=ON -DKORVAN_SANITIZE=OFF -DCMAKE_CXX_FLAGS="${2:-}" >"$1/configure.log" ||
    { cat "$1/configure.log"; exit 1; }
  # shellcheck disable=SC2046 # one build target per fuzz target
  cmake --build "$1" -j "$jobs" --target $(if [ -n "${FUZZ_TARGETS:-}" ]; then
    printf 'fuzz_%s ' $targets; else echo fuzz_targets; fi)
}

# The targets' throwaway homes, which a crashing target cannot remove.
KORVAN_FUZZ_TMP=$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)/korvan-fuzz-run.XXXXXX")
export KORVAN_FUZZ_TMP
trap 'rm -rf "$KORVAN_FUZZ_TMP"' EXIT

status=0
if [ "$seconds" -gt 0 ]; then
  build "$work"
  rm -rf "$work/artifacts"
  echo "fuzzing $(echo $targets | wc -w) targets for $seconds s each, $jobs at once"
  printf '%s\n' $targets |
    xargs -P "$jobs" -I '{}' sh scripts/fuzz.sh --run-one "$work/fuzz/bin" '{}' "$seconds" ||
    status=1
fi

if [ "$coverage" = 1 ]; then
  cov=$root/build/fuzz-coverage
  build "$cov" "-fprofile-instr-generate -fcoverage-mapping"
  profdata=$(command -v llvm-profdata || command -v llvm-profdata-14)
  llvmcov=$(command -v llvm-cov || command -v llvm-cov-14)
  mkdir -p "$cov/profiles"
  printf '%-20s %-45s %s\n' target source "line coverage"
  for t in $targets; do
    mkdir -p "$work/corpus/$t"
    LLVM_PROFILE_FILE="$cov/profiles/$t.profraw" ASAN_OPTIONS=detect_leaks=0 \
      "$cov/fuzz/bin/$t" -runs=0 "$work/corpus/$t" "fuzz/corpus/$t" >"$cov/profiles/$t.log" 2>&1 ||
      { echo "$t: replay failed (see $cov/profiles/$t.log)"; status=1; continue; }
    "$profdata" merge -sparse "$cov/profiles/$t.profraw" -o "$cov/profiles/$t.profdata"
    for source in $(sed -n 's|^// Covers: ||p' "fuzz/$t.cc"); do
      "$llvmcov" report "$cov/fuzz/bin/$t" -instr-profile="$cov/profiles/$t.profdata" \
        "$root/$source" | awk -v t="$t" -v s="$source" \
        '$1 == "TOTAL" { printf "%-20s %-45s %s\n", t, s, $10 }'
    done
  done
  # A source that several targets cover (code_conversion.cc, say): all of
  # them together.
  for source in $(sed -n 's|^// Covers: ||p' fuzz/*.cc | tr ' ' '\n' | sort | uniq -d); do
    set --
    profiles=""
    for t in $(grep -l "^// Covers: .*$source" fuzz/*.cc | sed 's|fuzz/\(.*\)\.cc|\1|'); do
      [ -f "$cov/profiles/$t.profdata" ] || continue
      # The first binary goes alone, the others after -object.
      if [ $# -eq 0 ]; then set -- "$cov/fuzz/bin/$t"; else set -- "$@" -object "$cov/fuzz/bin/$t"; fi
      profiles="$profiles $cov/profiles/$t.profdata"
    done
    [ $# -gt 0 ] || continue
    "$profdata" merge -sparse $profiles -o "$cov/profiles/all.profdata"
    "$llvmcov" report "$@" -instr-profile="$cov/profiles/all.profdata" "$root/$source" |
      awk -v s="$source" '$1 == "TOTAL" { printf "%-20s %-45s %s\n", "(all)", s, $10 }'
  done
fi
exit $status
