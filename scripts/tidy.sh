#!/bin/sh
# Runs clang-tidy with the committed .clang-tidy over every C++ source of the
# build (or over the files named), headers of the tree included; fails on
# any finding.
#   sh scripts/tidy.sh [-p BUILD_DIR] [-j JOBS] [FILE...]
# BUILD_DIR holds the compile_commands.json of a clang build (default
# build/clang; configured here if missing). A header is checked through the
# sources that include it.
set -eu
cd "$(dirname "$0")/.."
src=$PWD
dir=build/clang
jobs=$(nproc)
while getopts p:j: opt; do
  case $opt in
  p) dir=$OPTARG ;;
  j) jobs=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [ ! -f "$dir/compile_commands.json" ]; then
  CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

tree="^$src/(bench|client|fuzz|platform|tests|tools|transport)/"
log=$dir/clang-tidy.log
if [ $# -gt 0 ]; then
  files=""
  for f in "$@"; do
    case $f in
    /*) files="$files $f" ;;
    *) files="$files $src/$f" ;;
    esac
  done
  # shellcheck disable=SC2086 # one word a file
  clang-tidy -p "$dir" --quiet --use-color=false --header-filter="$tree" $files >"$log" 2>&1 || true
else
  run-clang-tidy -p "$dir" -j "$jobs" -quiet -header-filter="$tree" "$tree" >"$log" 2>&1 || true
fi
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error):' | sort -u || true)
if [ -n "$findings" ]; then
  printf '%s\n' "$findings" | sed "s|^$src/||" >&2
  echo "tidy.sh: $(printf '%s\n' "$findings" | wc -l) findings above (whole output: $log)" >&2
  exit 1
fi
# A run that checked nothing (no compile commands, clang-tidy broken) is no pass.
if grep -qE 'Error while processing|error: no such file|Could not auto-detect' "$log"; then
  cat "$log" >&2
  exit 1
fi
echo "tidy.sh: no findings"
