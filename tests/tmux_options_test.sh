#!/bin/sh
# The options menu as a new user reaches it, in a real terminal (tmux): key
# o at the main menu, the user menu of the shipped utility.rc and one of
# its commands, config.rc edited with an editor (a script) and reloaded
# into the settings cache, and the shell of key d, left with exit.
#
# Usage: tests/tmux_options_test.sh path/to/korvan
# Exit status 0 when every check passes, 1 with the failed checks listed.
set -u

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 path/to/korvan" >&2
  exit 1
fi
KORVAN=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
RC=$(cd "$(dirname "$0")/../rc" && pwd)

HOME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/korvan-options-XXXXXX")
SOCKET=$HOME_DIR/tmux.socket
FAILED=0
export LANG=C.UTF-8 LC_ALL=C.UTF-8

cleanup() {
  tmux -S "$SOCKET" kill-server 2>/dev/null
  if [ "$FAILED" -eq 0 ] || [ -z "${KEEP_HOME:-}" ]; then
    rm -rf "$HOME_DIR"
  else
    echo "home kept in $HOME_DIR"
  fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  FAILED=1
}
check() {  # check DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    fail "$1: expected '$2', got '$3'"
  fi
}

# --- The home: the shipped settings files, an editor that sets the screen
# to 12 lines, no start-up check and no idle time.
mkdir -p "$HOME_DIR/rc" "$HOME_DIR/mailbox" "$HOME_DIR/bin" "$HOME_DIR/tmp"
for f in string.rc signatur.rc reserved.rc utility.rc; do
  cp "$RC/$f" "$HOME_DIR/rc/$f" || fail "the shipped $f is missing"
done
EDITOR_SCRIPT=$HOME_DIR/bin/edit
cat > "$EDITOR_SCRIPT" <<'EOF'
#!/bin/sh
LC_ALL=C sed 's/^ScreenLines=20/ScreenLines=12/' "$1" > "$1.new" && cat "$1.new" > "$1"
rm -f "$1.new"
echo "$1" >> "$(dirname "$0")/edit.log"
EOF
chmod 755 "$EDITOR_SCRIPT"
LC_ALL=C sed -e "s|^EditorCommand=.*|EditorCommand=$EDITOR_SCRIPT\r|" \
  -e 's|^CheckAtStart=.*|CheckAtStart=no\r|' \
  -e 's|^IdleTime=.*|IdleTime=0\r|' "$RC/config.rc" > "$HOME_DIR/rc/config.rc"
for key in "EditorCommand=$EDITOR_SCRIPT" CheckAtStart=no ScreenLines=20 HoldKey=yes; do
  LC_ALL=C grep -q "^$key" "$HOME_DIR/rc/config.rc" || fail "config.rc lacks $key"
done

tmux -S "$SOCKET" -f /dev/null new-session -d -s options -x 100 -y 40 \
  "env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm KORVAN=$HOME_DIR TMP=$HOME_DIR/tmp \
   $KORVAN -n; echo \$? > $HOME_DIR/exit.status; sleep 60" || {
  echo "FAIL: tmux did not start"
  exit 1
}

SESSION=options
. "$(dirname "$0")/tmux_session.sh"
# The 16-bit number at a byte offset of the settings cache.
cached_number() { od -An -tu2 -j "$1" -N 2 "$HOME_DIR/rc/korvan.ini" 2>/dev/null | tr -d ' '; }

MAIN_MENU="s:作成 i:受信箱 m:フォルダ"
OPTIONS="== その他 =="
wait_for "POP パスワード" || give_up
keys secret; enter
wait_for "$MAIN_MENU" || give_up
check "the first start caches 20 screen lines" 20 "$(cached_number 692)"

# o opens the options menu, which offers the user menu of utility.rc.
keys o; enter
wait_for "$OPTIONS" || give_up
LC_ALL=C.UTF-8 grep -q "u:ユーザメニュー" "$HOME_DIR/screen.txt" || fail "the user menu is not offered"
LC_ALL=C.UTF-8 grep -q "p:パスワード変更" "$HOME_DIR/screen.txt" && fail "the password change is offered"

# u shows the display section; f runs its command (df) without a shell.
keys u; enter
wait_for "== ユーザメニュー ==" || give_up
LC_ALL=C.UTF-8 grep -q "^  f: ディスクの空き          w: ログイン中の利用者" "$HOME_DIR/screen.txt" ||
  fail "the display section is not shown as written"
LC_ALL=C.UTF-8 grep -q "^\*keys\|^#" "$HOME_DIR/screen.txt" && fail "comment or key lines were shown"
keys f; enter
wait_for "Mounted on" || give_up
wait_for "== ユーザメニュー ==" 2 || give_up
escape
wait_for "$OPTIONS" 2 || give_up

# e, c: config.rc in the editor; the saved file is reloaded and cached.
keys e; enter
wait_for "== 設定ファイルの編集 ==" || give_up
keys c; enter
wait_for "== 設定ファイルの編集 ==" 2 || give_up
check "the editor ran on config.rc" "$HOME_DIR/rc/config.rc" "$(cat "$HOME_DIR/bin/edit.log" 2>/dev/null)"
check "the cache holds the edited screen lines" 12 "$(cached_number 692)"
escape
wait_for "$OPTIONS" 3 || give_up

# d: the command interpreter alone, an interactive shell; exit comes back.
keys d; enter
wait_for "シェルを起動します" || give_up
sleep 0.3
keys 'echo shell-$((6 * 7))'; enter
wait_for "shell-42" || give_up
keys exit; enter
wait_for "Korvan に戻りました" || give_up
wait_for "$OPTIONS" 4 || give_up

# Back at the main menu, q ends the run.
escape
wait_for "$MAIN_MENU" 2 || give_up
keys q; enter
i=0
while [ ! -s "$HOME_DIR/exit.status" ] && [ $i -lt 100 ]; do
  sleep 0.1
  i=$((i + 1))
done
check "korvan exits with 0" 0 "$(cat "$HOME_DIR/exit.status" 2>/dev/null)"

if [ "$FAILED" -ne 0 ]; then
  echo "tmux_options_test: FAILED"
  exit 1
fi
echo "tmux_options_test: all checks passed"
exit 0
