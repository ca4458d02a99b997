#!/bin/sh
# A new user's first runs of the mailbox conversion and backup tools, in a
# real terminal (tmux): moraine converts an older mailbox (its question
# answered after an arrow key with Y), tamber backs the folder P up into a
# backup directory and the client then lists P empty; tamber runs once more
# with the home and the folders on two mapped drives and the backup on a
# third.
#
# Usage: tests/tmux_backup_test.sh KORVAN TAMBER MORAINE
set -eu

if [ $# -ne 3 ]; then
  echo "usage: $0 KORVAN TAMBER MORAINE" >&2
  exit 1
fi
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
korvan=$(abs "$1")
tamber=$(abs "$2")
moraine=$(abs "$3")
here=$(cd "$(dirname "$0")" && pwd)
NAME=tmux_backup_test
. "$here/harness/tmux.sh"
columns=100 rows=30

# run SESSION DIR COMMAND...: starts the command in DIR in a new session of
# its own; its exit status goes to $home/exit.status.
run() {
  session=$1
  dir=$2
  shift 2
  rm -f "$home/exit.status"
  start_session "cd '$dir' && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm $* ; \
    echo \$? > '$home/exit.status'; sleep 60"
}
up() { tmux -L "$socket" send-keys -t "$session" Up; }
# back_up N TITLE COUNT: chooses folder N of the list (its row shows COUNT
# messages), takes its title as offered, waits for the list to show it empty
# and leaves with Esc.
back_up() {
  wait_for "$(printf '%4d|%3d| %s' "$1" "$3" "$2")"
  keys "$1"
  enter
  wait_for "Backup folder name > $2"
  enter
  wait_for " mail(s) stored."
  wait_for "$(printf '%4d|  0| %s' "$1" "$2")"
  escape
  wait_for_exit 0
}
# The 16-bit count of the first record of a folder table.
count_of() { od -An -tu2 -N2 -j "$2" "$1" | tr -d ' '; }

# --- moraine on an older mailbox written by the test script.
old=$home/old
/usr/bin/python3 "$here/../tools/moraine/make_old_mailbox.py" "$old" --inbox 2 --titles P,Q,P,R
run moraine "$old" "$moraine"
wait_for "[mailbox] ディレクトリが ありません。作成しますか？(y/n)"
up
keys Y
wait_for "mbox 変換完了"
wait_for_exit 0
[ "$(count_on_screen "(y/n) Y")" = 1 ] || fail "the arrow key was echoed or taken"
for line in "   2 mails in  P" "   1 mails in  Q" "   1 mails in  R"; do
  [ "$(count_on_screen "$line")" = 1 ] || fail "no \"$line\""
done

# --- A home around the converted mailbox; tamber backs P up.
korvan_home=$home/korvan
mkdir -p "$korvan_home/rc" "$korvan_home/tmp" "$home/backup"
mv "$old/mailbox" "$korvan_home/mailbox"
cp "$rc_source/string.rc" "$korvan_home/rc/"
sed -e 's/^CheckAtStart=.*/CheckAtStart=no\r/' -e 's/^IdleTime=.*/IdleTime=0\r/' \
  "$rc_source/config.rc" >"$korvan_home/rc/config.rc"
printf 'BackupDir=%s\r\nPageLines=12\r\n' "$home/backup" >"$korvan_home/rc/tamber.rc"
run tamber "$home" KORVAN="$korvan_home" "$tamber"
wait_for "Folder No. >"
# An arrow key is no Esc: the list stays.
up
back_up 1 P 2
[ "$(count_of "$home/backup/mbox.tbl" 0)" = 2 ] || fail "the backup table does not count 2"
[ -s "$korvan_home/mailbox/mbox0000" ] && fail "the source folder is not empty"
[ "$(grep -c '^\$\$\$Korvan\$\$\$' "$home/backup/mbox0000")" = 2 ] || fail "the backup lacks messages"

# --- The client lists P with no message.
run korvan "$korvan_home" KORVAN="$korvan_home" TMP="$korvan_home/tmp" "$korvan" -n
log_in
key m
wait_for "フォルダの選択 1/1"
wait_for "   1|  0| P"
wait_for "   2|  1| Q"
escape
wait_for "== メインメニュー ==" 2
key q
wait_for_exit 0

# --- The home and the folders on drives A: and B:, the backup on C:.
root=$home/drives
mkdir -p "$root/a:/home/rc" "$root/a:/home/mailbox" "$root/b:" "$root/c:/backup"
cp -r "$korvan_home/mailbox" "$root/b:/folders"
printf 'BackupDir=c:\\backup\r\n' >"$root/a:/home/rc/tamber.rc"
run drives "$root" KORVAN=a:/home MBOX='b:\\folders' KORVAN_DRIVE_A="$root/a:" \
  KORVAN_DRIVE_B="$root/b:" KORVAN_DRIVE_C="$root/c:" "$tamber"
back_up 2 Q 1
[ "$(count_of "$root/c:/backup/mbox.tbl" 0)" = 1 ] || fail "drive C: holds no backup of Q"
[ -s "$root/b:/folders/mbox0001" ] && fail "Q on drive B: is not empty"
[ -e "$root/a:/home/mailbox/run.jnl" ] && fail "a journal is left on drive A:"
echo "$NAME: all checks passed"
