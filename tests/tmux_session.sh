# Driving a korvan session in tmux, for the whole-program scripts. Sourced
# after the script has set SOCKET (the tmux socket), SESSION (the session
# name) and HOME_DIR, and defined fail().

# The whole session so far, scrolled-off lines included, so that counts of
# a text only grow.
capture() { tmux -S "$SOCKET" capture-pane -p -S - -t "$SESSION" > "$HOME_DIR/screen.txt"; }
keys() { tmux -S "$SOCKET" send-keys -t "$SESSION" -l "$1"; }
enter() { tmux -S "$SOCKET" send-keys -t "$SESSION" Enter; }
escape() { tmux -S "$SOCKET" send-keys -t "$SESSION" Escape; }
# wait_for TEXT [COUNT]: until the session has shown TEXT COUNT times (1 by
# default), 10 s at most.
wait_for() {
  i=0
  while [ $i -lt 100 ]; do
    capture
    n=$(grep -cF -- "$1" "$HOME_DIR/screen.txt")
    [ "$n" -ge "${2:-1}" ] && return 0
    sleep 0.1
    i=$((i + 1))
  done
  fail "the screen never showed '$1'"
  cat "$HOME_DIR/screen.txt"
  return 1
}
give_up() {
  echo "stopping: the session is not where the test expects it"
  exit 1
}
