#!/bin/sh
# Posts a Japanese message to the outbox with the korvan program in tmux, as
# a new user would: a home made from the shipped rc/ files, no network
# (-n), key s at the main menu, an address and a Japanese subject typed at
# the prompts, an editor (a script) that writes the body, the default
# signature. The outbox screen must then list the message with its
# subject and status '+'; the user re-edits it (the new text is queued and
# the old one goes to the trash) and then trashes it too.
#
# With a second argument, the path of the vantel program, the header is
# MIME-encoded on the way into the outbox (EncodeHeaders=yes).
#
# Usage: tests/tmux_posting_test.sh path/to/korvan [path/to/vantel]
# Exit status 0 when every step is right, 1 otherwise.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -x "$1" ] || { [ $# -eq 2 ] && [ ! -x "$2" ]; }; then
  echo "usage: $0 path/to/korvan [path/to/vantel]" >&2
  exit 1
fi
korvan=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
vantel=
[ $# -eq 2 ] && vantel=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")

NAME=tmux_posting_test
. "$(dirname "$0")/harness/tmux.sh"

copy_shipped string.rc signatur.rc
encode=no
if [ -n "$vantel" ]; then
  cp "$vantel" "$home/bin/vantel"
  encode=yes
fi
sed -e "s|^EditorCommand=.*|EditorCommand=$home/bin/edit|" \
    -e 's|^FromAddress=.*|FromAddress=yamada@example.jp|' \
    -e "s|^EncodeHeaders=.*|EncodeHeaders=$encode|" \
    "$rc_source/config.rc" >"$home/rc/config.rc"
grep -q "^EditorCommand=$home/bin/edit" "$home/rc/config.rc" || fail "config.rc has no EditorCommand"
grep -q "^EncodeHeaders=$encode" "$home/rc/config.rc" || fail "config.rc has no EncodeHeaders"

# The editor writes the body into a new draft. Given a queued message to
# re-edit (its body is there already) it adds a postscript instead.
cat >"$home/bin/edit" <<'EOF'
#!/bin/sh
if grep -q 'see you tomorrow' "$1"; then
  printf 'P.S. room 3\r\n' >>"$1"
else
  printf 'Hello Hanako,\r\nsee you tomorrow.\r\n' >>"$1"
fi
echo "$1" >>"$(dirname "$0")/edit.log"
EOF
chmod 755 "$home/bin/edit"

# The outbox list line of message 1 (its number, status and subject).
list_line() {
  tmux -L "$socket" capture-pane -p -t "$session" | grep -E '^ +1\|\+\|' | tail -1
}

path="$home/bin:/usr/bin:/bin"
start_program "$korvan" -n

log_in
# The signature chooser: Enter takes the default one.
compose_letter hanako@example.jp "会議の件"

# The outbox screen lists the queued message.
wait_for "送信箱"
wait_for "会議の件"
line=$(list_line)
case $line in
  *"|+|"*"hanako@example.jp"*"会議の件"*) ;;
  *) fail "the outbox list shows \"$line\", not the queued message" ;;
esac
[ "$(wc -c <"$home/mailbox/outbox.idx")" -eq 76 ] || fail "outbox.idx is not one record"
cp "$home/mailbox/outbox" "$home/posted"
cp "$home/mailbox/outbox.idx" "$home/posted.idx"
[ "$(ls "$home/tmp")" = "" ] || fail "TMP still holds \"$(ls "$home/tmp")\" after posting"

# Re-edit message 1: the editor adds a postscript, the new text is queued
# in its place and the old one goes to the trash.
keys 1
enter
wait_for "s:送信 e:再編集 t:ゴミ箱 ESC:戻る"
key e
wait_for "会議の件" 3
[ "$(wc -l <"$home/bin/edit.log")" -eq 2 ] || fail "the editor did not run for the re-edit"
grep -q "P.S. room 3" "$home/mailbox/outbox" || fail "the outbox does not hold the re-edited text"
cmp -s "$home/posted" "$home/mailbox/trash" || fail "the trash does not hold the old text"
[ "$(wc -c <"$home/mailbox/outbox.idx")" -eq 76 ] || fail "outbox.idx is not one record after re-editing"

# Trash it: the outbox is then empty and the screen goes back to the main menu.
keys 1
enter
wait_for "s:送信 e:再編集 t:ゴミ箱 ESC:戻る" 2
key t
wait_for "ゴミ箱に捨てますか (y/n)"
key y
wait_for "== メインメニュー ==" 2
[ "$(wc -c <"$home/mailbox/outbox")" -eq 0 ] || fail "the outbox is not empty"
[ "$(wc -c <"$home/mailbox/outbox.idx")" -eq 0 ] || fail "outbox.idx is not empty"
[ "$(wc -c <"$home/mailbox/trash.idx")" -eq 152 ] || fail "the trash does not hold two messages"
grep -q "P.S. room 3" "$home/mailbox/trash" || fail "the trash does not hold the re-edited text"
[ "$(stat -c %a "$home/mailbox/outbox")" = 600 ] || fail "the outbox is not private (0600)"
key q

wait_for_exit 0

# The message as it was queued, its posting time masked: the header, the
# marker line, the body and the default signature, in Shift_JIS.
sed -e '1s/^\$\$\$Korvan\$\$\$ .*\r$/$$$Korvan$$$ <date>\r/' "$home/posted" >"$home/posted.masked"
lines() { printf '%s\r\n' "$@" | iconv -f UTF-8 -t CP932; }
{
  lines '$$$Korvan$$$ <date>' 'From: yamada@example.jp' 'To: hanako@example.jp' 'Cc: ' 'Bcc: '
  if [ "$encode" = yes ]; then
    # ESC $ B, the JIS codes of 会議の件, ESC ( J, in base64.
    lines 'Subject: =?ISO-2022-JP?B?GyRCMnE1RCRON28bKEo=?=' 'X-Attachments: ' \
      'Mime-Version: 1.0' 'Content-Type: text/plain; charset=iso-2022-jp'
  else
    lines 'Subject: 会議の件' 'X-Attachments: '
  fi
  lines '--text follows this line--' '' 'Hello Hanako,' 'see you tomorrow.' \
    '-- ' '山田 太郎 <yamada@example.jp>' '株式会社エグザンプル 営業部'
} >"$home/expected"
if ! cmp -s "$home/expected" "$home/posted.masked"; then
  echo "--- expected:" >&2
  od -c "$home/expected" >&2
  echo "--- queued:" >&2
  od -c "$home/posted.masked" >&2
  fail "the queued message differs"
fi

# Its index record: status '+', the name of To:, the subject in Shift_JIS.
record=$(od -An -c -N1 "$home/posted.idx" | tr -d ' ')
[ "$record" = "+" ] || fail "the record's status is \"$record\""
name=$(dd if="$home/posted.idx" bs=1 skip=14 count=17 2>/dev/null)
[ "$name" = hanako@example.jp ] || fail "the record's name is \"$name\""
dd if="$home/posted.idx" bs=1 skip=35 count=9 2>/dev/null >"$home/subject"
printf '会議の件\000' | iconv -f UTF-8 -t CP932 | cmp -s - "$home/subject" ||
  fail "the record's subject is not 会議の件"
echo "tmux_posting_test: ok"
