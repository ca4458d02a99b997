#!/bin/sh
# encode.bat: turns the files named in a draft's X-Attachments: line into
# text that Korvan sends after the message body.
#
# Korvan runs it while sending, in its own current directory, as
#   <message 198> encode.bat [/SWITCHES] FILE...
# every argument a separate word (no shell line is ever built), with
#   ATTACH    the file to write the text into (written over)
#   FILEBODY  the first file's base name, at most 8 bytes, lower case
#   FILEEXT   its extension with the dot, at most 4 bytes, lower case
# in the environment. The words are those of the X-Attachments: value with
# commas turned into blanks and a leading '-' into '/'. A first word that
# starts with '/' and holds no further '/' or '\' carries switches; none is
# defined yet and they are ignored. A name may be written the DOS way:
# '\' separates directories and "X:" stands for the directory in
# $KORVAN_DRIVE_X, as everywhere in Korvan.
#
# Each file becomes one block of ASCII lines, the form `uuencode -m` writes:
#   begin-base64 644 NAME
#   <base64 of the file's bytes, lines of 76 characters>
#   ====
# NAME is the file's last path component with every byte outside
# [A-Za-z0-9._-] written as '_' (the text must be plain ASCII to be sent).
# decode.bat reads these blocks back.
#
# When a file cannot be read, $ATTACH is left empty: Korvan then refuses to
# send the message rather than send it without that attachment. The exit
# status is 0 when every file was encoded, 1 otherwise (Korvan does not
# look at it).

set -u
LC_ALL=C
export LC_ALL

fail() {
  printf 'encode.bat: %s\n' "$*" >&2
  if [ -n "${ATTACH-}" ]; then : > "$ATTACH"; fi
  exit 1
}

[ -n "${ATTACH-}" ] || fail "ATTACH is not set"

# The host path of a name typed the DOS way.
host_path() {
  p=$(printf '%s' "$1" | tr '\134' '/')  # '\' to '/'
  case $p in
    [A-Za-z]:*)
      letter=$(printf '%s' "$p" | cut -c1 | tr '[:lower:]' '[:upper:]')
      rest=${p#??}
      root=$(printenv "KORVAN_DRIVE_$letter") || return 1
      [ -n "$root" ] || return 1
      case $rest in
        '') p=$root ;;
        /*) p=${root%/}$rest ;;
        *) p=${root%/}/$rest ;;
      esac
      ;;
  esac
  printf '%s' "$p"
}

block_name() {
  n=${1##*/}
  n=$(printf '%.100s' "$n" | tr -c 'A-Za-z0-9._-' '_')
  [ -n "$n" ] || n=attachment
  printf '%s' "$n"
}

case ${1-} in
  /*/* | /*\\*) ;;  # a path, not a switch word
  /*) shift ;;
esac

: > "$ATTACH" || fail "$ATTACH: cannot write"
for name in "$@"; do
  path=$(host_path "$name") || fail "$name: the drive is not mapped (KORVAN_DRIVE_x)"
  if [ ! -f "$path" ] || [ ! -r "$path" ]; then
    fail "$name: cannot read the file"
  fi
  {
    printf 'begin-base64 644 %s\n' "$(block_name "$path")" &&
      base64 -w 76 < "$path" &&
      printf '====\n'
  } >> "$ATTACH" || fail "$name: cannot encode into $ATTACH"
done
exit 0
