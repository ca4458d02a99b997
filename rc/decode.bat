#!/bin/sh
# decode.bat: writes the attachments of received messages into files.
#
# Korvan runs it in the output directory the user named, as
#   <message 198> decode.bat MESSAGE [SWITCHES]
# every argument a separate word (no shell line is ever built). MESSAGE is
# the absolute path of a text file holding one or more messages as Korvan
# stores them (Shift_JIS, CR LF). SWITCHES is one word of [A-Za-z0-9._-],
# at most 30 characters, taken from the sender's X-Attachments: line and
# edited by the user. Its letters:
#   l  list the attachments found, write nothing
# Other letters are ignored.
#
# Every block that starts a line as
#   begin-base64 MODE NAME
#   <base64 lines>
#   ====
# (what encode.bat and `uuencode -m` write) is decoded into a file in the
# current directory. The message comes from a stranger, so:
#   - only NAME's last path component is used, every byte outside
#     [A-Za-z0-9._-] becomes '_', and a name that starts with '.' or '-'
#     gets a '_' in front;
#   - MODE is ignored: the file gets the usual mode of a new file (umask),
#     never execute bits;
#   - an existing name (any kind of file, a symlink too) is never written
#     over: NAME.1, NAME.2, ... NAME.99 is taken instead;
#   - a block that is not valid base64 is reported and not written.
# Each file written is named on standard output. The exit status is 0 when
# every block was written (or listed), 1 otherwise (Korvan does not look at
# it).

set -u
LC_ALL=C
export LC_ALL

message=${1-}
switches=${2-}
if [ -z "$message" ] || [ ! -r "$message" ]; then
  printf 'decode.bat: %s: cannot read the message\n' "$message" >&2
  exit 1
fi
list=
case $switches in *l*) list=1 ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/korvan-decode.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM

# The blocks go to numbered files of the work directory, their names to
# $work/names in the same order: no name from the mail is used as a path
# before it has been cleaned.
tr -d '\r' < "$message" | awk -v work="$work" '
  out == "" && /^begin-base64 [0-7]+ / {
    name = $0
    sub(/^begin-base64 [0-7]+ /, "", name)
    print name > (work "/names")
    n++
    out = work "/" n ".b64"
    printf "" > out
    next
  }
  out != "" && $0 == "====" { close(out); out = ""; next }
  out != "" { print > out }
' || exit 1

if [ ! -f "$work/names" ]; then
  echo 'decode.bat: no attachment found'
  exit 0
fi

safe_name() {
  n=${1##*/}
  n=${n##*\\}
  n=$(printf '%.100s' "$n" | tr -c 'A-Za-z0-9._-' '_')
  case $n in
    '') n=attachment ;;
    [.-]*) n=_$n ;;
  esac
  printf '%s' "$n"
}

# Copies $1 to the first free name of $2, $2.1, ... $2.99 and prints it.
# The name is created exclusively (noclobber), so nothing is written over.
place() {
  k=0
  t=$2
  while :; do
    if [ ! -e "$t" ] && [ ! -L "$t" ] && (set -C && : > "$t") 2>/dev/null; then
      if cat "$1" > "$t"; then
        printf '%s' "$t"
        return 0
      fi
      rm -f "$t"
      return 1
    fi
    k=$((k + 1))
    [ "$k" -le 99 ] || return 1
    t=$2.$k
  done
}

status=0
i=0
while IFS= read -r name; do
  i=$((i + 1))
  safe=$(safe_name "$name")
  if [ -n "$list" ]; then
    printf '%s\n' "$safe"
    continue
  fi
  if ! base64 -d < "$work/$i.b64" > "$work/$i.out" 2>/dev/null; then
    printf 'decode.bat: %s: damaged, not written\n' "$safe" >&2
    status=1
  elif target=$(place "$work/$i.out" "$safe"); then
    printf 'decode.bat: wrote %s\n' "$target"
  else
    printf 'decode.bat: %s: cannot be written here\n' "$safe" >&2
    status=1
  fi
done < "$work/names"
exit "$status"
