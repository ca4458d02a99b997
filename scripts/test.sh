#!/bin/sh
# Checks the committed formatting and clang-tidy rules, then builds
# everything and runs every test four times: with GCC and with clang, each
# plain and under AddressSanitizer and UndefinedBehaviorSanitizer. Tests
# labelled slow (real minutes of waiting) run in the GCC plain pass only.
#
# The builds run one after the other on every core; each pass's tests run
# in the background while the next build compiles (builds and clang-tidy at
# a lower priority, so the tests' waits keep their timing). Each pass's
# output goes to build/logs/ and is printed whole when it ends.
#   JOBS=N     parallel jobs (default: every core)
#   PASSES=... the passes to run (default: plain clang sanitize clang-sanitize)
#   TIDY=0     leaves out clang-tidy
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
passes=${PASSES:-plain clang sanitize clang-sanitize}
tidy=${TIDY:-1}
started=$(date +%s)
logs=build/logs
mkdir -p "$logs"
rm -f "$logs"/*

# Every tracked C++ file as clang-format writes it (the tree outside git:
# every one under the source folders).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror
else
  find bench client fuzz platform tests tools transport \( -name '*.cc' -o -name '*.h' \) \
    -print0 2>/dev/null | xargs -0 clang-format --dry-run --Werror
fi

# The pids of the test passes running in the background.
running=""
failed=""
elapsed() { echo $(($(date +%s) - $1)); }

# run_tests PASS: the pass's tests, output and status into build/logs/.
run_tests() {
  exclude=""
  [ "$1" != plain ] && exclude="-LE slow"
  t=$(date +%s)
  # shellcheck disable=SC2086 # $exclude is two words or none
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "build/$1" --output-on-failure -j "$jobs" $exclude >"$logs/$1.log" 2>&1; then
    echo 0 >"$logs/$1.status"
  else
    # The tests against real servers and lines keep real time on a shared
    # machine: the failed ones run once more, alone, and a pass that then
    # passes names them at the end.
    cp "build/$1/Testing/Temporary/LastTestsFailed.log" "$logs/$1.failed" 2>/dev/null || :
    echo "===== $1: the failed tests once more" >>"$logs/$1.log"
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "build/$1" --output-on-failure --rerun-failed >>"$logs/$1.log" 2>&1; then
      echo 0 >"$logs/$1.status"
      cut -d: -f2 "$logs/$1.failed" >"$logs/$1.flaky" 2>/dev/null || :
    else
      echo 1 >"$logs/$1.status"
    fi
  fi
  echo "$1 tests $(elapsed "$t") s" >"$logs/$1.time"
}

for pass in $passes; do
  case $pass in
  plain) compiler=g++ sanitize=OFF ;;
  sanitize) compiler=g++ sanitize=ON ;;
  clang) compiler=clang++ sanitize=OFF ;;
  clang-sanitize) compiler=clang++ sanitize=ON ;;
  *)
    echo "test.sh: no pass $pass" >&2
    exit 2
    ;;
  esac
  t=$(date +%s)
  # A build that fails ends the builds; the passes already testing finish.
  if ! CXX=$compiler cmake -S . -B "build/$pass" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVAN_SANITIZE=$sanitize >"$logs/$pass.configure.log" ||
    ! nice -n 10 cmake --build "build/$pass" -j "$jobs"; then
    failed="$failed $pass-build"
    break
  fi
  echo "test.sh: $pass built in $(elapsed "$t") s"
  run_tests "$pass" &
  running="$running $!"
  tested="${tested-} $pass"
done

# clang-tidy reads the compile commands of a clang build: the clang pass's
# when it ran, else its own configured tree.
tidy_status=0
if [ "$tidy" != 0 ] && [ -z "$failed" ]; then
  t=$(date +%s)
  tidy_dir=build/clang
  case " $passes " in *" clang "*) ;; *) tidy_dir=build/tidy ;; esac
  nice -n 10 sh scripts/tidy.sh -p "$tidy_dir" -j "$jobs" || tidy_status=1
  echo "test.sh: clang-tidy took $(elapsed "$t") s"
fi

for pid in $running; do wait "$pid" || true; done
for pass in ${tested-}; do
  echo "===== $pass: $(cat "$logs/$pass.time")"
  cat "$logs/$pass.log"
  [ "$(cat "$logs/$pass.status")" = 0 ] || failed="$failed $pass"
done
[ $tidy_status = 0 ] || failed="$failed clang-tidy"
# The failed tests of every pass once more, last, where a log's tail shows
# them, and those that failed once and passed when run again.
for pass in ${tested-}; do
  if [ -s "$logs/$pass.flaky" ]; then
    echo "===== $pass: failed once, passed run again:" $(cat "$logs/$pass.flaky")
  fi
  [ "$(cat "$logs/$pass.status")" = 0 ] && continue
  echo "===== $pass: failed tests"
  sed -n '/The following tests FAILED/,$p' "$logs/$pass.log" | tail -n 40
done
if [ -n "$failed" ]; then
  echo "test.sh: failed:$failed ($(elapsed "$started") s)" >&2
  exit 1
fi
echo "test.sh: every pass green in $(elapsed "$started") s"
