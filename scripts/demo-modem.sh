#!/bin/sh
# The modem build over a simulated line: builds korvan_modem, starts a
# throwaway Dovecot POP3 server on 127.0.0.1 with a few Japanese letters,
# and the Hayes modem simulator of the tests (tests/modem/hayes_modem.py: a
# pseudo-terminal at 19200 bps; dialling 0312345678 reaches a remote shell
# account, user taro, password linepw, whose "telnet H P" relays to
# 127.0.0.1), then korvan_modem on it with the demo home demo/modem, which
# dials and hangs up with the Hayes sections of the shipped rs232c.rc. The POP password is "secret". Run as root
# (Dovecot serves the mailbox as user nobody). --gateway asks a gateway
# ("open H P 1") instead of logging in to a shell; --driver NAME (PC98,
# PCAT, FBIOS or AUX; default FBIOS) and --baud RATE (default 19200) choose
# the serial driver and the line's rate. The PC-98 driver runs a rate its
# channel 0 cannot make (115200) on an extension channel, on COM2.
set -eu
cd "$(dirname "$0")/.."
src=$PWD

. scripts/demo-setup.sh
demo_server_ready demo-modem.sh
mode=shell
gateway=n
driver=FBIOS
baud=19200
while [ $# -gt 0 ]; do
  case $1 in
  --gateway)
    mode=gateway
    gateway=y
    shift
    ;;
  --driver | --baud)
    [ $# -ge 2 ] || { echo "demo-modem.sh: $1 needs a value" >&2; exit 1; }
    [ "$1" = --driver ] && driver=$2 || baud=$2
    shift 2
    ;;
  *) break ;;
  esac
done
serial_port=0
com=1
# The tty is left at 9600 bps for a driver that programs its own rate
# (stty -F on the line shows the rate it set while it runs); the auxiliary
# device and a PC-98 extension channel run at the rate the tty has.
tty_rate=9600
if [ "$driver" = PC98 ] && [ $((153600 % baud)) -ne 0 ]; then
  serial_port=1
  com=2
  tty_rate=$baud
elif [ "$driver" = AUX ]; then
  tty_rate=$baud
fi

demo_install

server=$(mktemp -d /tmp/korvan-demo-modem.XXXXXX)
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  tests/dovecot/dovecot-server.sh stop "$server"
  rm -rf "$server"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
port=$(tests/dovecot/dovecot-server.sh start "$server")
/usr/bin/python3 tests/dovecot/seed-mailbox.py "$server/home/alice/Maildir"
chown -R nobody:nogroup "$server/home"

mkdir "$server/line"
/usr/bin/python3 tests/modem/hayes_modem.py "$server/line" --mode "$mode" --baud "$baud" \
  --tty-rate "$tty_rate" --dial "0312345678=CONNECT $baud@2" >"$server/line/ready" &
peer_pid=$!
n=0
until [ -s "$server/line/ready" ] || [ $n -ge 50 ]; do
  sleep 0.1
  n=$((n + 1))
done
read -r _ slave lines <"$server/line/ready"

home=$src/demo/modem
demo_home "$home"
# A demo home from before the dial sections were shipped gets them now.
grep -q '^:dial' "$home/rc/rs232c.rc" || cp "$demo_prefix/share/korvan/rc/rs232c.rc" "$home/rc/"
set_key() {
  sed -i "s|^#\{0,1\}$1=.*|$1=$2\r|" "$home/rc/$3"
}
set_key UserName alice config.rc
set_key PopServer 127.0.0.1 config.rc
set_key PopAddress 127.0.0.1 config.rc
set_key Pop3Port "$port" config.rc
set_key Driver "$driver" rs232c.rc
set_key BaudRate "$baud" rs232c.rc
set_key Port "$serial_port" rs232c.rc
set_key LoginUser taro rs232c.rc
set_key LoginPassword linepw rs232c.rc
set_key GatewayMode "$gateway" rs232c.rc
set_key DialScript dial rs232c.rc
set_key HangupScript hangup rs232c.rc

echo "POP3 server on 127.0.0.1:$port (user alice, password secret), line on $slave" \
  "($driver, $baud bps, COM$com)"
echo "(the modem's transcript: $server/line/events)"
status=0
env KORVAN="$home" "KORVAN_COM$com=$slave" "KORVAN_COM${com}_LINES=$lines" korvan_modem "$@" ||
  status=$?
exit $status
