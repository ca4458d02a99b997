#!/bin/sh
# Reading mail as a new user would, in a real terminal (tmux): list the
# inbox page by page, read a message with the viewer, move a range into a
# folder created on the spot, throw a message away after the unread
# question, and quit, which empties the trash.
#
# Usage: tmux_reading_test.sh KORVAN_BINARY [SHIPPED_RC_DIR]
# Exit 0 when every check passes, 1 with the failed checks listed.
set -u

KORVAN=${1:?usage: $0 KORVAN_BINARY [SHIPPED_RC_DIR]}
HERE=$(cd "$(dirname "$0")" && pwd)
RC=${2:-$HERE/../rc}
HELPERS="/usr/bin/python3 $HERE/fixtures/reading/reading_helpers.py"
KORVAN=$(cd "$(dirname "$KORVAN")" && pwd)/$(basename "$KORVAN")

HOME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/korvan-reading-XXXXXX")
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

# --- The demo home: the shipped settings, a viewer that keeps a copy of
# what it was given, and an inbox of Japanese mail.
mkdir -p "$HOME_DIR/rc" "$HOME_DIR/mailbox" "$HOME_DIR/bin" "$HOME_DIR/tmp"
cp "$RC/string.rc" "$HOME_DIR/rc/string.rc"
VIEWER=$HOME_DIR/bin/view
cat > "$VIEWER" <<EOF
#!/bin/sh
cat "\$1" >> "$HOME_DIR/viewed.log"
echo "\$1" >> "$HOME_DIR/viewer.runs"
EOF
chmod 755 "$VIEWER"
# Pages of 6 messages; no start-up check; nothing waits for idle time.
LC_ALL=C sed -e "s|^ViewerCommand=.*|ViewerCommand=$VIEWER\r|" \
  -e 's|^CheckAtStart=.*|CheckAtStart=no\r|' \
  -e 's|^ScreenLines=.*|ScreenLines=10\r|' \
  -e 's|^IdleTime=.*|IdleTime=0\r|' "$RC/config.rc" > "$HOME_DIR/rc/config.rc"
for key in "ViewerCommand=$VIEWER" CheckAtStart=no ScreenLines=10 EmptyTrash=yes \
  ConfirmTrash=yes HideHeaders=yes HoldKey=yes; do
  LC_ALL=C grep -q "^$key" "$HOME_DIR/rc/config.rc" || fail "config.rc lacks $key"
done
$HELPERS store "$HOME_DIR/mailbox" || fail "store not written"

# --- The session.
tmux -S "$SOCKET" -f /dev/null new-session -d -s reading -x 100 -y 30 \
  "env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm KORVAN=$HOME_DIR TMP=$HOME_DIR/tmp \
   $KORVAN -n; echo \$? > $HOME_DIR/exit.status; sleep 60" || {
  echo "FAIL: tmux did not start"
  exit 1
}

SESSION=reading
. "$HERE/tmux_session.sh"

MAIN_MENU="s:作成 i:受信箱 m:フォルダ"
wait_for "POP パスワード" || give_up
keys secret; enter
wait_for "$MAIN_MENU" || give_up

# The inbox opens at its last page; ',' shows the first, Enter the next.
keys i; enter
wait_for "[受信箱] 2/2" || give_up
check "the inbox opens at its last page" "2/2 3-8" "$($HELPERS page "$HOME_DIR/screen.txt" 受信箱)"
keys ,
wait_for "[受信箱] 1/2" || give_up
check "the first page holds the first two" "1/2 1-2" \
  "$($HELPERS page "$HOME_DIR/screen.txt" 受信箱)"
enter
wait_for "[受信箱] 2/2" 2 || give_up
check "Enter shows the next page" "2/2 3-8" "$($HELPERS page "$HOME_DIR/screen.txt" 受信箱)"
LC_ALL=C.UTF-8 grep -q "   4|\*| 5 Jan 08:03| 1| 田中三郎            | 出張の予定" \
  "$HOME_DIR/screen.txt" || fail "message 4 is not listed as unread with its sender"

# Read message 4: the viewer gets it without the hidden header fields.
keys 4; enter
wait_for "受信箱 4 番" || give_up
enter
wait_for "受信箱 4 番" 2 || give_up
if [ -f "$HOME_DIR/viewed.log" ]; then
  viewed=$(iconv -f CP932 -t UTF-8 "$HOME_DIR/viewed.log" | tr -d '\r')
  check "the viewer ran once, on a temporary file" "$HOME_DIR/tmp/viewmsg.000" \
    "$(cat "$HOME_DIR/viewer.runs")"
  printf '%s\n' "$viewed" | grep -q "^Subject: 出張の予定$" || fail "the viewer did not get message 4"
  printf '%s\n' "$viewed" | grep -q "^来週の出張は大阪です。$" || fail "the body is not in the viewed file"
  printf '%s\n' "$viewed" | grep -q "^Received:\|^Message-Id:" && fail "hidden fields were shown"
  check "CR LF in the viewed file" "$(grep -c . "$HOME_DIR/viewed.log")" \
    "$(grep -c "$(printf '\r')\$" "$HOME_DIR/viewed.log")"
else
  fail "the viewer did not run"
fi
check "message 4 is marked read" "--*-**-*" "$($HELPERS statuses "$HOME_DIR/mailbox/inbox.idx")"
check "the viewer's file is gone" "" "$(ls "$HOME_DIR/tmp")"
escape
wait_for "[受信箱] 2/2" 3 || give_up
LC_ALL=C.UTF-8 grep -q "   4|-| 5 Jan 08:03" "$HOME_DIR/screen.txt" || fail "the list does not show 4 as read"

# Move 5-6 into a new folder made in the chooser, named in Japanese.
keys 5-6; enter
wait_for "受信箱 5-6 番" || give_up
keys m; enter
wait_for "移動先のフォルダ 1/1" || give_up
keys n; enter
wait_for "新しいフォルダの名前" || give_up
keys 仕事; enter
wait_for "[受信箱] 1/1" || give_up
check "the inbox keeps six" 6 "$($HELPERS count "$HOME_DIR/mailbox/inbox.idx")"
check "the new folder holds the two, unread" "**" \
  "$($HELPERS statuses "$HOME_DIR/mailbox/mbox0000.idx" 2>/dev/null)"
check "the folder's title" "仕事" "$($HELPERS title "$HOME_DIR/mailbox/mbox.tbl" 1 2>/dev/null)"
LC_ALL=C grep -c '^\$\$\$Korvan\$\$\$' "$HOME_DIR/mailbox/mbox0000" > "$HOME_DIR/n" 2>/dev/null
check "the folder's data holds two messages" 2 "$(cat "$HOME_DIR/n")"
check "the inbox keeps the others" "--*--*" "$($HELPERS statuses "$HOME_DIR/mailbox/inbox.idx")"
check "the list shows the six" "1/1 1-6" "$($HELPERS page "$HOME_DIR/screen.txt" 受信箱)"

# Trash the unread message 3: 'n' to the question keeps it, 'y' moves it.
keys 3; enter
wait_for "受信箱 3 番" || give_up
keys t; enter
wait_for "ゴミ箱に捨てますか" || give_up
keys n; enter
wait_for "受信箱 3 番" 2 || give_up
check "'n' keeps the message" 6 "$($HELPERS count "$HOME_DIR/mailbox/inbox.idx")"
keys t; enter
wait_for "ゴミ箱に捨てますか" 2 || give_up
keys y; enter
wait_for "[受信箱] 1/1" 2 || give_up
check "the inbox keeps five" 5 "$($HELPERS count "$HOME_DIR/mailbox/inbox.idx")"
check "the trash holds one" 1 "$($HELPERS count "$HOME_DIR/mailbox/trash.idx" 2>/dev/null)"
check "the inbox left" "----*" "$($HELPERS statuses "$HOME_DIR/mailbox/inbox.idx")"

# The folder menu lists the new folder with its count.
escape
wait_for "$MAIN_MENU" 2 || give_up
keys m; enter
wait_for "フォルダの選択 1/1" || give_up
LC_ALL=C.UTF-8 grep -q "^   1|  2| 仕事" "$HOME_DIR/screen.txt" || fail "the chooser does not list 仕事 (2)"
LC_ALL=C.UTF-8 grep -q "^   t|  1| ゴミ箱" "$HOME_DIR/screen.txt" || fail "the chooser does not count the trash"
escape
wait_for "$MAIN_MENU" 3 || give_up

# Quitting empties the trash.
keys q; enter
i=0
while [ ! -s "$HOME_DIR/exit.status" ] && [ $i -lt 100 ]; do
  sleep 0.1
  i=$((i + 1))
done
check "korvan exits with 0" 0 "$(cat "$HOME_DIR/exit.status" 2>/dev/null)"
check "the trash data is empty" 0 "$(stat -c %s "$HOME_DIR/mailbox/trash" 2>/dev/null)"
check "the trash index is empty" 0 "$(stat -c %s "$HOME_DIR/mailbox/trash.idx" 2>/dev/null)"
check "the folder is kept" 2 "$($HELPERS count "$HOME_DIR/mailbox/mbox0000.idx" 2>/dev/null)"

if [ "$FAILED" -ne 0 ]; then
  echo "tmux_reading_test: FAILED"
  exit 1
fi
echo "tmux_reading_test: all checks passed"
exit 0
