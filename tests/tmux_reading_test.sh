#!/bin/sh
# Reading mail as a new user would, in a real terminal (tmux): list the
# inbox page by page, read a message with the viewer, move a range into a
# folder created on the spot, throw a message away after the unread
# question, and quit, which empties the trash.
#
# Usage: tmux_reading_test.sh KORVAN_BINARY [SHIPPED_RC_DIR]
# Exit 0 when every check passes, 1 at the first that fails.
set -u

KORVAN=${1:?usage: $0 KORVAN_BINARY [SHIPPED_RC_DIR]}
HERE=$(cd "$(dirname "$0")" && pwd)
RC=${2:-$HERE/../rc}
HELPERS="/usr/bin/python3 $HERE/fixtures/reading/reading_helpers.py"
KORVAN=$(cd "$(dirname "$KORVAN")" && pwd)/$(basename "$KORVAN")

NAME=tmux_reading_test
. "$HERE/harness/tmux.sh"

# --- The demo home: the shipped settings, a viewer that keeps a copy of
# what it was given, and an inbox of Japanese mail.
cp "$RC/string.rc" "$home/rc/string.rc"
VIEWER=$home/bin/view
cat > "$VIEWER" <<EOF
#!/bin/sh
cat "\$1" >> "$home/viewed.log"
echo "\$1" >> "$home/viewer.runs"
EOF
chmod 755 "$VIEWER"
# Pages of 6 messages; no start-up check; nothing waits for idle time.
LC_ALL=C sed -e "s|^ViewerCommand=.*|ViewerCommand=$VIEWER\r|" \
  -e 's|^CheckAtStart=.*|CheckAtStart=no\r|' \
  -e 's|^ScreenLines=.*|ScreenLines=10\r|' \
  -e 's|^IdleTime=.*|IdleTime=0\r|' "$RC/config.rc" > "$home/rc/config.rc"
for key in "ViewerCommand=$VIEWER" CheckAtStart=no ScreenLines=10 EmptyTrash=yes \
  ConfirmTrash=yes HideHeaders=yes HoldKey=yes; do
  LC_ALL=C grep -q "^$key" "$home/rc/config.rc" || fail "config.rc lacks $key"
done
$HELPERS store "$home/mailbox" || fail "store not written"

# --- The session.
columns=100 rows=30
start_program "$KORVAN" -n

MAIN_MENU="s:作成 i:受信箱 m:フォルダ"
wait_for "POP パスワード"
keys secret; enter
wait_for "$MAIN_MENU"

# The inbox opens at its last page; ',' shows the first, Enter the next.
keys i; enter
wait_for "[受信箱] 2/2"
check "the inbox opens at its last page" "2/2 3-8" "$($HELPERS page "$(screen_file)" 受信箱)"
keys ,
wait_for "[受信箱] 1/2"
check "the first page holds the first two" "1/2 1-2" \
  "$($HELPERS page "$(screen_file)" 受信箱)"
enter
wait_for "[受信箱] 2/2" 2
check "Enter shows the next page" "2/2 3-8" "$($HELPERS page "$(screen_file)" 受信箱)"
screen | grep -q "   4|\*| 5 Jan 08:03| 1| 田中三郎            | 出張の予定" ||
  fail "message 4 is not listed as unread with its sender"

# Read message 4: the viewer gets it without the hidden header fields.
keys 4; enter
wait_for "受信箱 4 番"
enter
wait_for "受信箱 4 番" 2
if [ -f "$home/viewed.log" ]; then
  viewed=$(iconv -f CP932 -t UTF-8 "$home/viewed.log" | tr -d '\r')
  check "the viewer ran once, on a temporary file" "$home/tmp/viewmsg.000" \
    "$(cat "$home/viewer.runs")"
  printf '%s\n' "$viewed" | grep -q "^Subject: 出張の予定$" || fail "the viewer did not get message 4"
  printf '%s\n' "$viewed" | grep -q "^来週の出張は大阪です。$" || fail "the body is not in the viewed file"
  printf '%s\n' "$viewed" | grep -q "^Received:\|^Message-Id:" && fail "hidden fields were shown"
  check "CR LF in the viewed file" "$(grep -c . "$home/viewed.log")" \
    "$(grep -c "$(printf '\r')\$" "$home/viewed.log")"
else
  fail "the viewer did not run"
fi
check "message 4 is marked read" "--*-**-*" "$($HELPERS statuses "$home/mailbox/inbox.idx")"
check "the viewer's file is gone" "" "$(ls "$home/tmp")"
escape
wait_for "[受信箱] 2/2" 3
screen | grep -q "   4|-| 5 Jan 08:03" || fail "the list does not show 4 as read"

# Move 5-6 into a new folder made in the chooser, named in Japanese.
keys 5-6; enter
wait_for "受信箱 5-6 番"
keys m; enter
wait_for "移動先のフォルダ 1/1"
keys n; enter
wait_for "新しいフォルダの名前"
keys 仕事; enter
wait_for "[受信箱] 1/1"
check "the inbox keeps six" 6 "$($HELPERS count "$home/mailbox/inbox.idx")"
check "the new folder holds the two, unread" "**" \
  "$($HELPERS statuses "$home/mailbox/mbox0000.idx" 2>/dev/null)"
check "the folder's title" "仕事" "$($HELPERS title "$home/mailbox/mbox.tbl" 1 2>/dev/null)"
LC_ALL=C grep -c '^\$\$\$Korvan\$\$\$' "$home/mailbox/mbox0000" > "$home/n" 2>/dev/null
check "the folder's data holds two messages" 2 "$(cat "$home/n")"
check "the inbox keeps the others" "--*--*" "$($HELPERS statuses "$home/mailbox/inbox.idx")"
check "the list shows the six" "1/1 1-6" "$($HELPERS page "$(screen_file)" 受信箱)"

# Trash the unread message 3: 'n' to the question keeps it, 'y' moves it.
keys 3; enter
wait_for "受信箱 3 番"
keys t; enter
wait_for "ゴミ箱に捨てますか"
keys n; enter
wait_for "受信箱 3 番" 2
check "'n' keeps the message" 6 "$($HELPERS count "$home/mailbox/inbox.idx")"
keys t; enter
wait_for "ゴミ箱に捨てますか" 2
keys y; enter
wait_for "[受信箱] 1/1" 2
check "the inbox keeps five" 5 "$($HELPERS count "$home/mailbox/inbox.idx")"
check "the trash holds one" 1 "$($HELPERS count "$home/mailbox/trash.idx" 2>/dev/null)"
check "the inbox left" "----*" "$($HELPERS statuses "$home/mailbox/inbox.idx")"

# The folder menu lists the new folder with its count.
escape
wait_for "$MAIN_MENU" 2
keys m; enter
wait_for "フォルダの選択 1/1"
screen | grep -q "^   1|  2| 仕事" || fail "the chooser does not list 仕事 (2)"
screen | grep -q "^   t|  1| ゴミ箱" || fail "the chooser does not count the trash"
escape
wait_for "$MAIN_MENU" 3

# Quitting empties the trash.
keys q; enter
wait_for_exit 0
check "the trash data is empty" 0 "$(stat -c %s "$home/mailbox/trash" 2>/dev/null)"
check "the trash index is empty" 0 "$(stat -c %s "$home/mailbox/trash.idx" 2>/dev/null)"
check "the folder is kept" 2 "$($HELPERS count "$home/mailbox/mbox0000.idx" 2>/dev/null)"

echo "tmux_reading_test: all checks passed"
