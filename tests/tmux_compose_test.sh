#!/bin/sh
# Composes a new message with the korvan program in tmux, as a new user
# would: a home made from the shipped rc/ files, no network (-n), key s at
# the main menu, an address and a Japanese subject typed at the prompts,
# and an editor (a script) that writes the body. The draft must then wait
# in TMP byte for byte as expected, private to the user.
#
# Usage: tests/tmux_compose_test.sh path/to/korvan
# Exit status 0 when the draft is right, 1 otherwise.
set -eu

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 path/to/korvan" >&2
  exit 1
fi
korvan=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

NAME=tmux_compose_test
. "$(dirname "$0")/harness/tmux.sh"

copy_shipped string.rc config.rc signatur.rc
# The shipped settings with this test's editor, a From: address and the
# sample header section "work".
sed -e "s|^EditorCommand=.*|EditorCommand=$home/bin/edit|" \
    -e 's|^FromAddress=.*|FromAddress=yamada@example.jp|' \
    -e 's|^HeaderSection=.*|HeaderSection=work|' \
    "$rc_source/config.rc" >"$home/rc/config.rc"
grep -q "^EditorCommand=$home/bin/edit" "$home/rc/config.rc" || fail "config.rc has no EditorCommand"

cat >"$home/bin/edit" <<'EOF'
#!/bin/sh
printf 'Hello Hanako,\r\nsee you tomorrow.\r\n' >>"$1"
echo "$1" >>"$(dirname "$0")/edit.log"
cp "$1" "$(dirname "$0")/draft.copy"
stat -c %a "$1" >"$(dirname "$0")/draft.mode"
EOF
chmod 755 "$home/bin/edit"

start_program "$korvan" -n

log_in
# The default signature, then the outbox screen, left with ESC.
compose_letter hanako@example.jp "会議の件"
wait_for "送信箱"
escape
# Back at the main menu once the editor has run and the draft is valid.
wait_for "== メインメニュー ==" 2
[ -f "$home/bin/edit.log" ] || fail "the editor did not run"
keys q
enter

wait_for_exit 0

# The start-up indexed the shipped signatures: three records of 62 bytes.
[ "$(wc -c <"$home/rc/signatur.db")" -eq 186 ] || fail "signatur.db is not three records"

drafts=$(cd "$home/tmp" && ls)
[ -z "$drafts" ] || fail "TMP holds \"$drafts\" after posting"
[ "$(cat "$home/bin/edit.log")" = "$home/tmp/draft.000" ] || fail "the editor got another file"
[ "$(cat "$home/bin/draft.mode")" = 600 ] || fail "the draft is not private (0600)"

# Subject in Shift_JIS: 会議の件.
printf 'From: yamada@example.jp\r\nTo: hanako@example.jp\r\nCc: \r\nBcc: \r\n' >"$home/expected"
printf 'Subject: \211\357\213\143\202\314\214\217\r\n' >>"$home/expected"
printf 'Organization: Example Corp.\r\nX-Department: Sales\r\nX-Attachments: \r\n' >>"$home/expected"
printf -- '--text follows this line--\r\n\r\nHello Hanako,\r\nsee you tomorrow.\r\n' \
  >>"$home/expected"
if ! cmp -s "$home/expected" "$home/bin/draft.copy"; then
  echo "--- expected:" >&2
  od -c "$home/expected" >&2
  echo "--- draft:" >&2
  od -c "$home/bin/draft.copy" >&2
  fail "the draft differs"
fi
echo "tmux_compose_test: ok"
