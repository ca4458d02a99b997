#!/bin/sh
# The options menu as a new user reaches it, in a real terminal (tmux): key
# o at the main menu, the user menu of the shipped utility.rc and one of
# its commands, config.rc edited with an editor (a script) and reloaded
# into the settings cache, and the shell of key d, left with exit.
#
# Usage: tests/tmux_options_test.sh path/to/korvan
# Exit status 0 when every check passes, 1 at the first that fails.
set -u

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 path/to/korvan" >&2
  exit 1
fi
KORVAN=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
RC=$(cd "$(dirname "$0")/../rc" && pwd)

NAME=tmux_options_test
. "$(dirname "$0")/harness/tmux.sh"

# --- The home: the shipped settings files, an editor that sets the screen
# to 12 lines, no start-up check and no idle time.
copy_shipped string.rc signatur.rc reserved.rc utility.rc
EDITOR_SCRIPT=$home/bin/edit
cat > "$EDITOR_SCRIPT" <<'EOF'
#!/bin/sh
LC_ALL=C sed 's/^ScreenLines=20/ScreenLines=12/' "$1" > "$1.new" && cat "$1.new" > "$1"
rm -f "$1.new"
echo "$1" >> "$(dirname "$0")/edit.log"
EOF
chmod 755 "$EDITOR_SCRIPT"
LC_ALL=C sed -e "s|^EditorCommand=.*|EditorCommand=$EDITOR_SCRIPT\r|" \
  -e 's|^CheckAtStart=.*|CheckAtStart=no\r|' \
  -e 's|^IdleTime=.*|IdleTime=0\r|' "$RC/config.rc" > "$home/rc/config.rc"
for key in "EditorCommand=$EDITOR_SCRIPT" CheckAtStart=no ScreenLines=20 HoldKey=yes; do
  LC_ALL=C grep -q "^$key" "$home/rc/config.rc" || fail "config.rc lacks $key"
done

columns=100
start_program "$KORVAN" -n

# The 16-bit number at a byte offset of the settings cache.
cached_number() { od -An -tu2 -j "$1" -N 2 "$home/rc/korvan.ini" 2>/dev/null | tr -d ' '; }

MAIN_MENU="s:作成 i:受信箱 m:フォルダ"
OPTIONS="== その他 =="
wait_for "POP パスワード"
keys secret; enter
wait_for "$MAIN_MENU"
check "the first start caches 20 screen lines" 20 "$(cached_number 692)"

# o opens the options menu, which offers the user menu of utility.rc.
keys o; enter
wait_for "$OPTIONS"
screen | grep -q "u:ユーザメニュー" || fail "the user menu is not offered"
screen | grep -q "p:パスワード変更" && fail "the password change is offered"

# u shows the display section; f runs its command (df) without a shell.
keys u; enter
wait_for "== ユーザメニュー =="
screen | grep -q "^  f: ディスクの空き          w: ログイン中の利用者" ||
  fail "the display section is not shown as written"
screen | grep -q "^\*keys\|^#" && fail "comment or key lines were shown"
keys f; enter
wait_for "Mounted on"
wait_for "== ユーザメニュー ==" 2
escape
wait_for "$OPTIONS" 2

# e, c: config.rc in the editor; the saved file is reloaded and cached.
keys e; enter
wait_for "== 設定ファイルの編集 =="
keys c; enter
wait_for "== 設定ファイルの編集 ==" 2
check "the editor ran on config.rc" "$home/rc/config.rc" "$(cat "$home/bin/edit.log" 2>/dev/null)"
check "the cache holds the edited screen lines" 12 "$(cached_number 692)"
escape
wait_for "$OPTIONS" 3

# d: the command interpreter alone, an interactive shell; exit comes back.
keys d; enter
wait_for "シェルを起動します"
wait_for_shell_prompt
keys 'echo shell-$((6 * 7))'; enter
wait_for "shell-42"
keys exit; enter
wait_for "Korvan に戻りました"
wait_for "$OPTIONS" 4

# Back at the main menu, q ends the run.
escape
wait_for "$MAIN_MENU" 2
keys q; enter
wait_for_exit 0

echo "tmux_options_test: all checks passed"
