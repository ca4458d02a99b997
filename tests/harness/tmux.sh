# Driving a client program in tmux, for the whole-program scripts. Sourced
# after the script has set NAME (its name in messages); a script with more
# to put away defines more_cleanup() first. Sourcing makes the home
# ($home, with rc/, mailbox/, bin/ and tmp/), sets $rc_source (the shipped
# settings files) and the EXIT trap, and exports LC_ALL=C.UTF-8.
# The first failed check stops the script with the screen shown.
# KORVAN_KEEP_TEST_DIRS=1 keeps the home of a failed run.

LC_ALL=C.UTF-8
export LC_ALL
rc_source=$(cd "$(dirname "$0")/../rc" && pwd)
home=$(mktemp -d "${TMPDIR:-/tmp}/korvan-$NAME-XXXXXX")
mkdir -p "$home/rc" "$home/mailbox" "$home/bin" "$home/tmp"
socket=korvan-$NAME-$$
session=$NAME
tmux_failed=0

fail() {
  tmux_failed=1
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
  if [ "$tmux_failed" -ne 0 ] && [ -n "${KORVAN_KEEP_TEST_DIRS:-}" ]; then
    echo "$NAME: home kept in $home" >&2
  else
    rm -rf "$home"
  fi
}
trap cleanup EXIT

# check DESCRIPTION EXPECTED ACTUAL
check() {
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

# copy_shipped FILE...: the shipped settings files into the home's rc/.
copy_shipped() {
  for f; do
    cp "$rc_source/$f" "$home/rc/$f" || fail "the shipped $f is missing"
  done
}

# start_session COMMAND: COMMAND (a shell command line) in a new session of
# $columns x $rows (120 x 40 by default).
start_session() {
  tmux -L "$socket" -f /dev/null new-session -d -s "$session" -x "${columns:-120}" \
    -y "${rows:-40}" "$1" || fail "tmux did not start"
}

# start_program PROGRAM ARGS...: the program in a new session, in an
# environment of its own: PATH ($path, /usr/bin:/bin by default), TERM
# ($term, xterm by default), UTF-8, KORVAN and TMP in the home. Its exit
# status goes to $home/exit.status.
start_program() {
  command="env -i PATH='${path:-/usr/bin:/bin}' LANG=C.UTF-8 LC_ALL=C.UTF-8"
  command="$command TERM='${term:-xterm}' KORVAN='$home' TMP='$home/tmp'"
  for word; do command="$command '$word'"; done
  start_session "$command; echo \$? >'$home/exit.status'; sleep 60"
}

# The whole session so far, scrolled-off lines included, so that counts of
# a text only grow.
screen() { tmux -L "$socket" capture-pane -p -S - -t "$session" 2>/dev/null; }
# The same, written to $home/screen.txt; prints the file's name.
screen_file() {
  screen >"$home/screen.txt"
  echo "$home/screen.txt"
}
# The visible screen only (not the history), and a format of the pane
# (tmux display -p, e.g. '#{alternate_on}').
visible() { tmux -L "$socket" capture-pane -p -t "$session"; }
pane() { tmux -L "$socket" display -p -t "$session" "$1"; }
# How often the screen (with its history) holds `text`.
count_on_screen() { screen | grep -cF -- "$1" || true; }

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

# Until the shell the program started shows its prompt (sh's own, "$ " or
# "# ", as the last line written), so that keys reach the shell itself.
wait_for_shell_prompt() {
  i=0
  while [ $i -lt 200 ]; do
    last=$(tmux -L "$socket" capture-pane -p -t "$session" 2>/dev/null | grep -v '^ *$' | tail -n 1)
    case $last in '$' | '#') return 0 ;; esac
    sleep 0.1
    i=$((i + 1))
  done
  fail "no shell prompt on the screen"
}

keys() { tmux -L "$socket" send-keys -t "$session" -l -- "$1"; }
enter() { tmux -L "$socket" send-keys -t "$session" Enter; }
escape() { tmux -L "$socket" send-keys -t "$session" Escape; }
# One key of a one-key prompt: the shipped settings hold it until Enter.
key() {
  keys "$1"
  enter
}

# log_in: the password "secret" at the POP password prompt of a start,
# then the main menu.
log_in() {
  wait_for "POP パスワード"
  keys secret
  enter
  wait_for "== メインメニュー =="
}

# compose_letter ADDRESS SUBJECT: from the main menu, a new letter to
# ADDRESS with SUBJECT through the editor, with the default signature;
# the outbox screen comes next.
compose_letter() {
  key s
  wait_for "宛先 (Enter:アドレス帳)"
  keys "$1"
  enter
  wait_for "件名:"
  keys "$2"
  enter
  wait_for "署名"
  enter
}

# wait_for_exit STATUS: until the program has ended (10 s at most), then
# checks its exit status.
wait_for_exit() {
  i=0
  while [ ! -s "$home/exit.status" ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  [ -s "$home/exit.status" ] || fail "the program did not end"
  check "the program's exit status" "$1" "$(cat "$home/exit.status")"
}
