#!/bin/sh
# Writes the Shift_JIS settings files the client reads from their UTF-8
# sources: rc/string.rc from rc/string.rc.utf8, rc/config.rc from
# rc/config.rc.utf8, the sample signatures rc/signatur.rc from
# rc/signatur.rc.utf8, the sample address book rc/reserved.rc from
# rc/reserved.rc.utf8, the sample user menu rc/utility.rc from
# rc/utility.rc.utf8, the modem build's serial settings rc/rs232c.rc
# from rc/rs232c.rc.utf8, and the tools' samples rc/brindle.rc and
# rc/tamber.rc from theirs. Every line ends in CR LF, also when an editor
# left LF alone. A text that has no Shift_JIS form stops the script, and
# the old file stays as it was.
set -eu
cd "$(dirname "$0")/../rc"
for name in string.rc config.rc signatur.rc reserved.rc utility.rc rs232c.rc brindle.rc tamber.rc; do
  work=$(mktemp "$name.XXXXXX")
  if ! sed 's/\r*$/\r/' "$name.utf8" | iconv -f UTF-8 -t CP932 >"$work"; then
    rm -f "$work"
    echo "make-string-rc: $name.utf8: cannot convert to Shift_JIS" >&2
    exit 1
  fi
  chmod 644 "$work"
  mv "$work" "$name"
done
