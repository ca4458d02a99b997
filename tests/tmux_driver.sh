# Driving a korvan session in tmux, for the whole-program scripts that stop
# at their first failed check. Sourced after the script has set NAME (its
# name in messages), home (its scratch directory), socket (a tmux -L socket
# name) and session; a script with more to put away defines more_cleanup()
# before it sources this file. Sourcing sets the EXIT trap.

fail() {
  echo "$NAME: $*" >&2
  if tmux -L "$socket" has-session -t "$session" 2>/dev/null; then
    echo "--- screen:" >&2
    tmux -L "$socket" capture-pane -p -S - -t "$session" >&2 || true
  fi
  exit 1
}

cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  if command -v more_cleanup >/dev/null 2>&1; then more_cleanup; fi
  rm -rf "$home"
}
trap cleanup EXIT

# How often the screen (with its history) holds `text`.
count_on_screen() {
  tmux -L "$socket" capture-pane -p -S - -t "$session" 2>/dev/null | grep -cF -- "$1" || true
}

# wait_for TEXT [COUNT [SECONDS]]: until the screen has shown TEXT COUNT
# times (1 by default), SECONDS at most (20 by default).
wait_for() {
  i=0
  while [ $i -lt $((${3:-20} * 10)) ]; do
    seen=$(count_on_screen "$1")
    [ "${seen:-0}" -ge "${2:-1}" ] && return 0
    sleep 0.1
    i=$((i + 1))
  done
  fail "no \"$1\" on the screen (wanted ${2:-1})"
}

keys() { tmux -L "$socket" send-keys -t "$session" -l -- "$1"; }
enter() { tmux -L "$socket" send-keys -t "$session" Enter; }
# One key of a one-key prompt: the shipped settings hold it until Enter.
key() {
  keys "$1"
  enter
}

# wait_for_exit STATUS: until the program has ended (the session's command
# writes its exit status into $home/exit.status), 10 s at most, then
# checks the status.
wait_for_exit() {
  i=0
  while [ ! -f "$home/exit.status" ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  [ -f "$home/exit.status" ] || fail "korvan did not end"
  [ "$(cat "$home/exit.status")" = "$1" ] || fail "korvan exited with $(cat "$home/exit.status")"
}
