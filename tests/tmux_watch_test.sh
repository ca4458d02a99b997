#!/bin/sh
# Leaves the korvan program idle at the main menu in tmux, as a new user
# would, against a throwaway Dovecot on 127.0.0.1: with IdleTime=1 and
# WatchInterval=1 (minutes) the menu must enter the watch loop by itself
# after the idle minute, run the new-mail program before each wait (with
# INTERVAL and NEWMAIL set), fetch a message that arrives on the server
# during the wait at the end of that interval, and end the watch at a key
# that never reaches the main menu.
#
# The minutes are real: a run takes a little over two minutes.
#
# Usage: tests/tmux_watch_test.sh path/to/korvan
# Exit status 0 when all of it happened, 1 otherwise; 77 (skipped) when
# Dovecot is not installed.
set -eu

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 path/to/korvan" >&2
  exit 1
fi
korvan=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
NAME=tmux_watch_test
. "$here/harness/watch_home.sh"

# One-minute idle time and this test's new-mail program.
write_watch_config -e 's|^IdleTime=.*|IdleTime=1\r|' \
  -e "s|^NewMailCommand=.*|NewMailCommand=$home/bin/newmail\r|"
for key in "IdleTime=1" "NewMailCommand=$home/bin/newmail"; do
  grep -q "^$key" "$home/rc/config.rc" || fail "config.rc has no $key"
done

# The new-mail program notes what it was told and ends at once, so each
# round goes straight on to the wait.
cat >"$home/bin/newmail" <<'EOF'
#!/bin/sh
echo "$INTERVAL $NEWMAIL" >>"$(dirname "$0")/newmail.log"
EOF
chmod 755 "$home/bin/newmail"

menu="== メインメニュー =="
waiting="次の受信まであと"
banner="for PktDriver"

start_program "$korvan"

wait_for "POP パスワード" 1 10
keys secret
enter
# The check at start finds the mailbox empty; then the menu waits.
wait_for "$menu" 1 20
menu_shown=$(date +%s)

# Three quarters of the idle minute later the watch has not begun.
sleep 45
[ ! -f "$home/bin/newmail.log" ] || fail "the watch began before the idle time"

# The idle minute ends: the first round runs the program and waits.
wait_for "$waiting" 1 30
watch_began=$(date +%s)
[ $((watch_began - menu_shown)) -ge 59 ] || fail "the watch began after $((watch_began - menu_shown)) s"
[ "$(cat "$home/bin/newmail.log")" = "1 0" ] || fail "first run: $(cat "$home/bin/newmail.log")"

# A letter arrives on the server during the wait.
deliver_letter "watch test letter"

# At the end of the interval it is fetched, and the next round tells the
# program about it.
wait_for "$waiting" 2 90
[ "$(tr '\n' ' ' <"$home/bin/newmail.log")" = "1 0 1 1 " ] ||
  fail "runs: $(tr '\n' ' ' <"$home/bin/newmail.log")"
grep -q "Subject: watch test letter" "$home/mailbox/inbox" || fail "the letter is not in the inbox"
[ -z "$(find "$maildir/new" "$maildir/cur" -type f)" ] || fail "the letter is still on the server"

# A key ends the watch. '?' would show the banner again at the main menu,
# so the banner count shows that the key went no further.
banners=$(count_on_screen "$banner")
keys "?"
wait_for "監視を終了しました (新着 1 通)" 1 10
wait_for "$menu" 2 10
sleep 1
[ "$(count_on_screen "$banner")" = "$banners" ] || fail "the key reached the main menu"

keys q
enter
wait_for_exit 0
echo "tmux_watch_test: ok ($(($(date +%s) - began)) s)"
