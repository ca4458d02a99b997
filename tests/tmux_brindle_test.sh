#!/bin/sh
# brindle as a new user meets it in a real terminal (tmux): a rules file
# naming a folder that is not registered yet. The answer n stops the run
# with "Operation stop." and no mail moved; the next run, answered y,
# registers the folder and sorts.
#
# Usage: tests/tmux_brindle_test.sh path/to/brindle
set -eu

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 path/to/brindle" >&2
  exit 1
fi
brindle=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

NAME=tmux_brindle_test
. "$(dirname "$0")/harness/tmux.sh"

printf '; mail from taro goes to his folder\r\n*sort\r\nField=From\r\nKey=taro\r\nFolder=Friends\r\n' \
  >"$home/rc/brindle.rc"
# Two mails as the client files them: a separator line, the text with CR LF,
# and a 76-byte index record each (status, date, sender, subject, size).
/usr/bin/python3 - "$home/mailbox" <<'PY'
import struct, sys
data, index = b"", b""
for sender, subject in ((b"taro", b"lunch"), (b"hanako", b"minutes")):
    text = (b"$$$Korvan$$$ Sat, 26 Dec 26 20:00:00\r\nFrom: " + sender +
            b"@example.jp\r\nSubject: " + subject + b"\r\n\r\nhello\r\n")
    data += text
    index += struct.pack("<B13s21s36sBI", ord("*"), b"26 Dec 20:00", sender, subject, 0, len(text))
open(sys.argv[1] + "/inbox", "wb").write(data)
open(sys.argv[1] + "/inbox.idx", "wb").write(index)
PY
cp "$home/mailbox/inbox" "$home/inbox.before"

start_program "$brindle"
wait_for "Inbox sort utility for Korvan"
wait_for 'Folder "Friends" is not registered.'
wait_for " Create ? (y/n)"
key n
wait_for "Operation stop."
wait_for_exit 1
cmp -s "$home/mailbox/inbox" "$home/inbox.before" || fail "the inbox changed after n"
[ ! -s "$home/mailbox/mbox.tbl" ] || fail "a folder was registered after n"
[ ! -e "$home/mailbox/mbox0000" ] || fail "a folder file was written after n"

# The next run, in a session of its own.
tmux -L "$socket" kill-session -t "$session"
rm -f "$home/exit.status"
start_program "$brindle"
wait_for " Create ? (y/n)"
key y
wait_for '   1 mail(s) moved to folder "Friends".'
wait_for "   1 mail(s) inbox."
wait_for_exit 0
[ "$(wc -c <"$home/mailbox/mbox.tbl")" -eq 52 ] || fail "the folder is not registered"
grep -q "From: taro@" "$home/mailbox/mbox0000" || fail "taro's mail is not in the folder"
grep -q "From: hanako@" "$home/mailbox/inbox" || fail "hanako's mail left the inbox"
! grep -q "From: taro@" "$home/mailbox/inbox" || fail "taro's mail is still in the inbox"
echo "$NAME: ok"
