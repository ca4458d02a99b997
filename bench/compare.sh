#!/bin/sh
# Compares the benchmarks of the current tree with those of commit REV in
# one run: REV is checked out in a temporary git worktree, both trees are
# built in Release (build/release of each), and bench/compare.py runs the
# two in turn. Run as root (the POP3 benchmark starts Dovecot).
#   sh bench/compare.sh REV [--rounds N] [--only NAME]...
# JOBS=N sets the build's parallel jobs (default: every core).
set -eu
[ $# -ge 1 ] || {
  echo "usage: sh bench/compare.sh REV [--rounds N] [--only NAME]..." >&2
  exit 2
}
rev=$1
shift
cd "$(dirname "$0")/.."
new=$PWD
jobs=${JOBS:-$(nproc)}
git rev-parse --verify --quiet "$rev^{commit}" >/dev/null || {
  echo "compare.sh: no commit $rev" >&2
  exit 2
}
old=$(mktemp -d "${TMPDIR:-/tmp}/korvan-compare-XXXXXX")
cleanup() {
  git -C "$new" worktree remove --force "$old" 2>/dev/null || rm -rf "$old"
  git -C "$new" worktree prune
}
trap cleanup EXIT
trap 'exit 1' INT TERM
git worktree add --detach --quiet "$old" "$rev"

# What the six benchmarks run: the client, the POP3 lock-step peer, the
# outbox filler of the SMTP benchmark and the four benchmark programs.
targets="korvan lockstep_pop3 smtp_queue_outbox jis_bench move_bench list_bench abook_bench"
for tree in "$old" "$new"; do
  cmake -S "$tree" -B "$tree/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  # shellcheck disable=SC2086 # one word a target
  cmake --build "$tree/build/release" -j "$jobs" --target $targets
done
echo "old: $(git -C "$old" log -1 --format='%h %s')"
echo "new: $(git -C "$new" log -1 --format='%h %s')$(git -C "$new" diff --quiet HEAD || echo ' (with uncommitted changes)')"
python3 "$new/bench/compare.py" "$old" "$new" "$@"
