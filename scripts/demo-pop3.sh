#!/bin/sh
# The mail check on a real server: builds korvan, starts a throwaway Dovecot
# POP3 server on 127.0.0.1 holding a few Japanese letters (ISO-2022-JP,
# MIME-encoded From and Subject), and starts korvan on it with the demo home
# demo/pop3 (kept between runs; each run brings new letters). The POP
# password is "secret". The server is stopped when korvan ends.
# Run as root (Dovecot serves the mailbox as user nobody). Extra arguments
# go to korvan, e.g. scripts/demo-pop3.sh -b1 to check mail and quit.
set -eu
cd "$(dirname "$0")/.."
src=$PWD

. scripts/demo-setup.sh
demo_server_ready demo-pop3.sh
demo_install

# Dovecot's own users must reach its files, so they live under /tmp.
server=$(mktemp -d /tmp/korvan-demo-pop3.XXXXXX)
cleanup() {
  tests/dovecot/dovecot-server.sh stop "$server"
  rm -rf "$server"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
port=$(tests/dovecot/dovecot-server.sh start "$server")
/usr/bin/python3 tests/dovecot/seed-mailbox.py "$server/home/alice/Maildir"
chown -R nobody:nogroup "$server/home"

home=$src/demo/pop3
demo_home "$home"
# config.rc has CR LF lines: the CR goes back after the new value.
set_key() {
  sed -i "s|^#\{0,1\}$1=.*|$1=$2\r|" "$home/rc/config.rc"
}
set_key UserName alice
set_key PopServer 127.0.0.1
set_key PopAddress 127.0.0.1
set_key Pop3Port "$port"
set_key KanjiCode jis
# Stored mail is Shift_JIS: without lv, show it through iconv and less.
if ! command -v lv >/dev/null 2>&1; then
  cat >"$home/view.sh" <<'EOF'
#!/bin/sh
iconv -f CP932 -t UTF-8 "$1" | less
EOF
  chmod +x "$home/view.sh"
  set_key ViewerCommand "$home/view.sh"
fi

echo "POP3 server on 127.0.0.1:$port, user alice, password: secret"
status=0
KORVAN="$home" korvan "$@" || status=$?
exit $status
