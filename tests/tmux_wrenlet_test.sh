#!/bin/sh
# Runs the animation in a tmux pane four times and ends it by a key, by
# SIGTERM, by SIGHUP, and by a key after the window grew (which must redraw
# the picture whole at the new size): each time half-block cells must have
# appeared in the alternate screen, the exit status must be 1, and the pane
# must be back to its normal text with the cursor shown, no colour left set
# and the terminal settings (stty -g) as before.
#
# Usage: tests/tmux_wrenlet_test.sh path/to/wrenlet
set -eu

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 path/to/wrenlet" >&2
  exit 1
fi
wrenlet=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
NAME=tmux_wrenlet_test
. "$here/harness/tmux.sh"

# One run per way of ending it, when the test says go, each noting its
# pid, its status and the terminal settings before and after.
{
  echo 'for way in key term hup winch; do'
  echo '  until [ -f "$1/go.$way" ]; do sleep 0.1; done'
  echo '  stty -g >"$1/stty.before.$way"'
  echo '  echo "before $way"'
  echo '  sh -c "echo \$\$ >\"$1/pid.$way\"; exec \"$2\" -c2 -m3"'
  echo '  echo $? >"$1/status.$way"'
  echo '  stty -g >"$1/stty.after.$way"'
  echo '  echo "after $way"'
  echo 'done'
  echo 'sleep 60'
} >"$home/runs.sh"
columns=100 rows=30
start_session "env TERM=xterm-256color sh '$home/runs.sh' '$home' '$wrenlet'"

# The longest line of the screen in characters, colours left out.
widest() {
  tmux -L "$socket" capture-pane -e -p -t "$session" |
    /usr/bin/python3 -c 'import re, sys; print(max(len(re.sub(r"\x1b\[[0-9;]*m", "", l.rstrip("\n"))) for l in sys.stdin))'
}

for way in key term hup winch; do
  : >"$home/go.$way"
  # The text before the run is on the main screen, hidden while it runs.
  i=0
  until [ -s "$home/pid.$way" ]; do
    i=$((i + 1))
    [ $i -lt 100 ] || fail "$way: the run did not start"
    sleep 0.1
  done
  i=0
  until visible | grep -qE "▀|▄|█"; do
    i=$((i + 1))
    [ $i -lt 100 ] || fail "$way: no half-block cells appeared"
    sleep 0.1
  done
  [ "$(pane '#{alternate_on}')" = 1 ] || fail "$way: not in the alternate screen"
  [ "$(pane '#{cursor_flag}')" = 0 ] || fail "$way: the cursor is shown"
  case $way in
    key) keys x ;;
    winch)
      # A larger window: the picture (80 of 100 columns so far) is fitted
      # anew and drawn whole, out to column 146 of 160.
      tmux -L "$socket" resize-window -t "$session" -x 160 -y 50
      i=0
      until [ "$(widest)" -gt 100 ]; do
        i=$((i + 1))
        [ $i -lt 30 ] || fail "not redrawn after the window grew (widest line $(widest))"
        sleep 0.1
      done
      keys x
      ;;
    term) kill -TERM "$(cat "$home/pid.$way")" ;;
    hup) kill -HUP "$(cat "$home/pid.$way")" ;;
  esac
  wait_for "after $way" 1 10
  [ "$(cat "$home/status.$way")" = 1 ] || fail "$way: exit status $(cat "$home/status.$way")"
  [ "$(pane '#{alternate_on}')" = 0 ] || fail "$way: still in the alternate screen"
  [ "$(pane '#{cursor_flag}')" = 1 ] || fail "$way: the cursor stays hidden"
  # (tmux itself keeps alternate-screen rows on the main screen after a
  # resize, so the last run skips this one.)
  if [ $way != winch ] && visible | grep -qE "▀|▄|█"; then
    fail "$way: half blocks left on the normal screen"
  fi
  visible | grep -qF "before $way" || fail "$way: the text before the run is gone"
  # The text after the run carries no colour.
  line=$(tmux -L "$socket" capture-pane -e -p -t "$session" | grep -F "after $way")
  [ "$line" = "after $way" ] || fail "$way: colours left set: $(printf '%s' "$line" | od -c | head -3)"
  cmp -s "$home/stty.before.$way" "$home/stty.after.$way" ||
    fail "$way: stty -g was $(cat "$home/stty.before.$way"), now $(cat "$home/stty.after.$way")"
done
echo "tmux_wrenlet_test: ok"
