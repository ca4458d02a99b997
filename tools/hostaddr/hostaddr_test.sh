#!/bin/sh
# hostaddr and hostaddr_pctcp in a private mount and network namespace: a
# hosts file of our own bind-mounted on /etc/hosts, no network at all, so
# every name is looked up and none is ever connected to.
# Usage: hostaddr_test.sh HOSTADDR HOSTADDR_PCTCP
set -u

if [ "${1:-}" != "--inside" ]; then
  if ! unshare -mn true 2>/dev/null; then
    echo "SKIP: no private namespaces here (needs root)"
    exit 77
  fi
  exec unshare -mn sh "$0" --inside "$@"
fi
shift
hostaddr=$1
hostaddr_pctcp=$2

work=$(mktemp -d)
trap 'umount /etc/hosts 2>/dev/null; rm -rf "$work"' EXIT
cat >"$work/hosts" <<'HOSTS'
127.0.0.1	localhost
127.0.0.5	one.test
127.10.20.30	two.test
192.0.2.7	two.test
192.0.2.200	doc.test doc
HOSTS
mount --bind "$work/hosts" /etc/hosts || { echo "SKIP: cannot bind-mount /etc/hosts"; exit 77; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs a tool; sets out (without CR) and status. A lookup must end at once.
run() {
  out=$(timeout 10 "$@" | tr -d '\r')
  status=$?
  # The pipeline's status is tr's; ask again for the tool's own.
  timeout 10 "$@" >/dev/null
  status=$?
}

expect() {  # expect STATUS OUTPUT TOOL ARGS...
  want_status=$1 want_out=$2
  shift 2
  run "$@"
  [ "$status" = "$want_status" ] || fail "$*: exit $status, wanted $want_status"
  [ "$out" = "$want_out" ] || fail "$*: printed '$out', wanted '$want_out'"
}

for name in one.test two.test doc.test doc localhost; do
  address=$(getent hosts "$name" | awk 'NR == 1 { print $1 }')
  [ -n "$address" ] || fail "getent knows no $name"
  expect 0 "$name : $address" "$hostaddr" "$name"
  expect 0 "$address" "$hostaddr_pctcp" "$name"
done
# The first address of a name with two is the first in the hosts file.
expect 0 "127.10.20.30" "$hostaddr_pctcp" two.test

expect 0 "192.0.2.9 : 192.0.2.9" "$hostaddr" 192.0.2.9
expect 0 "192.0.2.9" "$hostaddr_pctcp" 192.0.2.9
expect 0 "one.test : 127.0.0.5" "$hostaddr" one.test doc.test
expect 0 "127.0.0.5" "$hostaddr_pctcp" one.test doc.test
expect 1 "Can't resolve host." "$hostaddr" 0.0.0.0

for tool in "$hostaddr" "$hostaddr_pctcp"; do
  expect 1 "No Hostname assigned." "$tool"
  label=$(printf '%064d' 0 | tr 0 a)
  long=$(printf '%0300d' 0 | tr 0 b)
  huge=$(printf '%010000d' 0 | tr 0 c)
  for name in unknown.test "$label.test" "$long" "$huge"; do
    start=$(date +%s)
    expect 1 "Can't resolve host." "$tool" "$name"
    [ $(($(date +%s) - start)) -le 4 ] || fail "$tool took too long for a ${#name}-byte name"
  done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "hostaddr: all cases passed"
