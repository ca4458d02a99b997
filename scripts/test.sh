#!/bin/sh
# Checks the committed formatting, then builds everything and runs every
# test: once plain, once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Tests labelled slow (real minutes of waiting)
# run in the plain pass only.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Every tracked C++ file stands as the committed clang-format writes it.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror
else
  find bench client platform tests tools transport \( -name '*.cc' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run --Werror
fi
for variant in plain sanitize; do
  dir=build/$variant
  flag=OFF
  exclude=""
  if [ "$variant" = sanitize ]; then
    flag=ON
    exclude="-LE slow"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_SANITIZE=$flag
  cmake --build "$dir" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" $exclude
done
