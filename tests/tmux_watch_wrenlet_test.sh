#!/bin/sh
# The watch loop with the shipped new-mail program, the animation, in tmux
# against a throwaway Dovecot on 127.0.0.1. The client and the animation
# are installed side by side in one directory that is not on PATH, so the
# client must find the animation beside itself. With WatchInterval=1:
#   - w starts the watch; the animation runs out its minute with no flag;
#   - a letter that arrived meanwhile is fetched at once after it;
#   - the next round's animation shows one flag;
#   - an arrow key ends the animation and the watch (message 106), and no
#     byte of the key reaches the main menu, whose screen is as before.
#
# The minute is real: a run takes a little over a minute (slow).
#
# Usage: tests/tmux_watch_wrenlet_test.sh path/to/korvan path/to/wrenlet
# Exit status 0 when all of it happened, 1 otherwise; 77 (skipped) when
# Dovecot is not installed.
set -eu

if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
  echo "usage: $0 path/to/korvan path/to/wrenlet" >&2
  exit 1
fi
here=$(cd "$(dirname "$0")" && pwd)
NAME=tmux_watch_wrenlet_test
. "$here/harness/watch_home.sh"

mkdir -p "$home/install"
cp "$1" "$home/install/korvan"
cp "$2" "$home/install/wrenlet"
# The new-mail program stays the shipped one; no idle entry meanwhile.
write_watch_config -e 's|^IdleTime=.*|IdleTime=5\r|'
grep -q "^NewMailCommand=wrenlet" "$home/rc/config.rc" || fail "config.rc has no NewMailCommand=wrenlet"

menu="== メインメニュー =="
banner="for PktDriver"
ended="監視を終了しました (新着 1 通)"

term=xterm-256color
start_program "$home/install/korvan"

# True while the top two cell rows (the flag band) hold the flag's red.
flag_shown() {
  tmux -L "$socket" capture-pane -e -p -t "$session" -S 0 -E 1 | grep -qE '5;203[m;]'
}
# until_animation [SECONDS]: until half blocks are on the screen.
until_animation() {
  i=0
  until [ "$(pane '#{alternate_on}')" = 1 ] && visible | grep -qE "▀|▄|█"; do
    i=$((i + 1))
    [ $i -lt $((${1:-10} * 10)) ] || fail "no animation on the screen"
    sleep 0.1
  done
}

wait_for "POP パスワード" 1 10
keys secret
enter
wait_for "$menu" 1 20
menus=$(count_on_screen "$menu")
banners=$(count_on_screen "$banner")

key w
until_animation 10
round1=$(date +%s)
# No message yet: no flag, over several steps.
i=0
while [ $i -lt 5 ]; do
  flag_shown && fail "a flag in the first round"
  sleep 1
  i=$((i + 1))
done

# A letter arrives on the server while the animation runs.
deliver_letter "watch test letter"

# The animation runs out its minute (INTERVAL=1), the check follows at
# once, and the next round shows the one flag (it blinks: on at odd steps).
i=0
until flag_shown; do
  i=$((i + 1))
  [ $i -lt 900 ] || fail "the second round never showed a flag"
  sleep 0.1
done
round2=$(date +%s)
[ $((round2 - round1)) -ge 59 ] || fail "the first round lasted $((round2 - round1)) s"
grep -q "Subject: watch test letter" "$home/mailbox/inbox" || fail "the letter is not in the inbox"
[ "$(pane '#{alternate_on}')" = 1 ] || fail "the second round is not animated"

# An arrow key (an escape sequence) ends it all; the menu gets none of it.
tmux -L "$socket" send-keys -t "$session" Up
wait_for "$ended" 1 10
wait_for "$menu" $((menus + 1)) 10
sleep 1
[ "$(count_on_screen "$banner")" = "$banners" ] || fail "the key reached the main menu"
[ "$(count_on_screen "$menu")" = $((menus + 1)) ] || fail "the key reached the main menu"
[ "$(pane '#{alternate_on}')" = 0 ] || fail "still in the alternate screen"
[ "$(pane '#{cursor_flag}')" = 1 ] || fail "the cursor stays hidden"
if visible | grep -qE "▀|▄|█"; then fail "half blocks left on the client's screen"; fi

key q
wait_for_exit 0
echo "tmux_watch_wrenlet_test: ok ($(($(date +%s) - began)) s)"
