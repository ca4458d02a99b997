#!/bin/sh
# A throwaway Dovecot POP3 server on 127.0.0.1 for the demo and the
# benchmarks (the GoogleTest harness in tests/harness starts its own from the
# same dovecot.conf.in).
#
#   dovecot-server.sh start DIR   makes DIR (user alice, password secret, an
#                                 empty Maildir), starts Dovecot on a free port
#                                 in 1024-9999 and prints the port; DIR/port
#                                 and DIR/run/master.pid hold port and pid
#   dovecot-server.sh stop DIR    stops the server by its pid
#
# Messages go into DIR/home/alice/Maildir/new (seed-mailbox.py writes them);
# run `chown -R nobody:nogroup DIR/home` after adding files by hand.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

die() {
  echo "dovecot-server.sh: $*" >&2
  exit 1
}

# True while something accepts connections on 127.0.0.1:$1.
port_busy() {
  /usr/bin/python3 -c '
import socket, sys
s = socket.socket()
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(0)
sys.exit(1)' "$1"
}

# Waits up to 10 s for the greeting on 127.0.0.1:$1.
wait_greeting() {
  /usr/bin/python3 -c '
import socket, sys, time
end = time.time() + 10
while time.time() < end:
    try:
        with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2) as s:
            if s.makefile("rb").readline().startswith(b"+OK Dovecot"):
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.05)
sys.exit(1)' "$1"
}

start() {
  dir=$1
  command -v dovecot >/dev/null 2>&1 || [ -x /usr/sbin/dovecot ] || die "dovecot is not installed"
  dovecot=$(command -v dovecot || echo /usr/sbin/dovecot)
  mkdir -p "$dir/run" "$dir/state" "$dir/home/alice/Maildir/new" "$dir/home/alice/Maildir/cur" \
    "$dir/home/alice/Maildir/tmp" "$dir/home/alice/rawlog"
  dir=$(cd "$dir" && pwd)
  # The auth process runs as user dovecot and must read passwd; the mail
  # process runs as nobody (Dovecot refuses uid 0).
  chmod 0755 "$dir"
  printf 'alice:{PLAIN}secret\n' >"$dir/passwd"
  chmod 0644 "$dir/passwd"
  chown -R nobody:nogroup "$dir/home"
  tries=0
  while [ $tries -lt 20 ]; do
    tries=$((tries + 1))
    port=$(shuf -i 1024-9999 -n 1)
    port_busy "$port" && continue
    sed "s|@DIR@|$dir|g; s|@PORT@|$port|g" "$here/dovecot.conf.in" >"$dir/dovecot.conf"
    rm -f "$dir/run/master.pid"
    # Dovecot detaches; a port taken meanwhile makes it exit at once.
    "$dovecot" -c "$dir/dovecot.conf" 2>>"$dir/start.log" || continue
    if wait_greeting "$port"; then
      echo "$port" >"$dir/port"
      echo "$port"
      return 0
    fi
    stop "$dir" || true
  done
  die "could not start (see $dir/dovecot.log)"
}

stop() {
  dir=$1
  [ -f "$dir/run/master.pid" ] || return 0
  pid=$(cat "$dir/run/master.pid")
  kill "$pid" 2>/dev/null || { rm -f "$dir/run/master.pid"; return 0; }
  n=0
  while kill -0 "$pid" 2>/dev/null && [ $n -lt 100 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
  rm -f "$dir/run/master.pid"
  return 0
}

[ $# -eq 2 ] || die "usage: dovecot-server.sh start|stop DIR"
case $1 in
  start) start "$2" ;;
  stop) stop "$2" ;;
  *) die "usage: dovecot-server.sh start|stop DIR" ;;
esac
