# A home for the watch-loop scripts: a throwaway Dovecot on 127.0.0.1 (user
# alice, password secret) and the tmux driver's home with the shipped
# message and signature files. Sourced after the script has set here (the
# tests/ directory) and NAME; skips the script (status 77) when Dovecot is
# not installed. Sets server, port, began and what tmux.sh sets;
# write_watch_config writes the shipped config.rc pointed at the server
# with a one-minute watch, plus the script's own sed expressions.

if ! command -v dovecot >/dev/null 2>&1 && [ ! -x /usr/sbin/dovecot ]; then
  echo "$NAME: dovecot is not installed, skipped" >&2
  exit 77
fi

server=$(mktemp -d "${TMPDIR:-/tmp}/korvan-dovecot-XXXXXX")
began=$(date +%s)

more_cleanup() { sh "$here/dovecot/dovecot-server.sh" stop "$server" || true; rm -rf "$server"; }
. "$here/harness/tmux.sh"

port=$(sh "$here/dovecot/dovecot-server.sh" start "$server") || fail "Dovecot did not start"

copy_shipped string.rc signatur.rc

# write_watch_config [SED ARGS...]: config.rc keeps its CR LF line ends.
write_watch_config() {
  sed -e 's|^UserName=.*|UserName=alice\r|' \
      -e 's|^PopServer=.*|PopServer=localhost\r|' \
      -e 's|^PopAddress=.*|PopAddress=127.0.0.1\r|' \
      -e "s|^Pop3Port=.*|Pop3Port=$port\r|" \
      -e 's|^WatchInterval=.*|WatchInterval=1\r|' \
      "$@" "$rc_source/config.rc" >"$home/rc/config.rc"
  for key in "WatchInterval=1" "Pop3Port=$port"; do
    grep -q "^$key" "$home/rc/config.rc" || fail "config.rc has no $key"
  done
}

# deliver_letter SUBJECT: a letter arrives in alice's mailbox on the server.
deliver_letter() {
  maildir="$server/home/alice/Maildir"
  printf 'From: hanako@example.jp\r\nTo: alice@example.jp\r\nSubject: %s\r\n\r\nhello\r\n' "$1" \
    >"$maildir/tmp/1.korvan-watch"
  chown nobody:nogroup "$maildir/tmp/1.korvan-watch"
  mv "$maildir/tmp/1.korvan-watch" "$maildir/new/1.korvan-watch"
}
