#!/bin/sh
# Writes client/testdata/jis_grid.txt, the reference for the code conversion
# tests, with nkf as the oracle:
#  - every code of the 94 x 94 JIS X 0208 grid, with the Shift_JIS and EUC-JP
#    bytes nkf gives for it from ISO-2022-JP input;
#  - every half-width katakana byte, with the Shift_JIS bytes of the
#    full-width form nkf gives for it alone on a line.
# nkf's reverse conversions (Shift_JIS to JIS, EUC-JP to Shift_JIS) are
# checked to give the grid back; the script fails when nkf leaves any cell
# out, so the fixture always holds the whole grid.
#
# Usage: scripts/make-jis-grid-fixture.sh [output file]
set -eu
LC_ALL=C
export LC_ALL
cd "$(dirname "$0")/.."
out=${1:-client/testdata/jis_grid.txt}
nkf="nkf --no-cp932 -m0"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per code: its hex, and the code as an ISO-2022-JP line.
awk 'BEGIN {
  for (a = 33; a <= 126; a++) for (b = 33; b <= 126; b++) {
    printf "%02x%02x\n", a, b > "'"$work"'/codes"
    printf "\033$B%c%c\033(B\n", a, b > "'"$work"'/jis"
  }
}'

# Each line of a file as hex, one line per input line (the conversions here
# never give a byte 0x0a inside a character).
hex_lines() {
  od -An -v -tx1 "$1" | awk '{
    for (i = 1; i <= NF; i++) {
      if ($i == "0a") { print line; line = "" } else { line = line $i }
    }
  }'
}

$nkf -x -J -s "$work/jis" >"$work/sjis"
$nkf -x -J -e "$work/jis" >"$work/euc"
hex_lines "$work/sjis" >"$work/sjis.hex"
hex_lines "$work/euc" >"$work/euc.hex"

for f in sjis euc; do
  if [ "$(wc -l <"$work/$f.hex")" -ne 8836 ] ||
    awk 'length($0) != 4 { bad = 1 } END { exit !bad }' "$work/$f.hex"; then
    echo "make-jis-grid-fixture: nkf did not give one double-byte character per code ($f)" >&2
    exit 1
  fi
done

# The reverse directions must agree: Shift_JIS back to JIS, EUC-JP to Shift_JIS.
$nkf -x -S -j "$work/sjis" >"$work/back"
hex_lines "$work/back" | sed -e 's/^1b2442//' -e 's/1b2842$//' >"$work/back.hex"
$nkf -x -E -s "$work/euc" >"$work/euc-sjis"
if ! cmp -s "$work/back.hex" "$work/codes" || ! cmp -s "$work/euc-sjis" "$work/sjis"; then
  echo "make-jis-grid-fixture: nkf's reverse conversions disagree with the grid" >&2
  exit 1
fi

# Half-width katakana 0xA1-0xDF, one a line so that no voiced mark is joined
# to the kana before it (nkf joins them, and -x would keep them half-width).
awk 'BEGIN { for (c = 161; c <= 223; c++) printf "%02x\n", c }' >"$work/kana.codes"
awk 'BEGIN { for (c = 161; c <= 223; c++) printf "%c\n", c }' >"$work/kana"
$nkf -S -s "$work/kana" >"$work/kana.wide"
hex_lines "$work/kana.wide" >"$work/kana.hex"

mkdir -p "$(dirname "$out")"
{
  echo "# JIS X 0208 code grid, made by scripts/make-jis-grid-fixture.sh with $(nkf --version | head -n 1 | sed 's/ *$//')."
  echo "# Lines of three hex fields: JIS code, then the Shift_JIS and EUC-JP bytes from"
  echo "# 'nkf --no-cp932 -m0 -x -J -s' and '-e'. nkf's '-S -j' and '-E -s' give them back."
  echo "# Lines of two fields: a half-width katakana byte and the Shift_JIS bytes of its"
  echo "# full-width form from 'nkf --no-cp932 -m0 -S -s', one kana a line."
  paste -d ' ' "$work/codes" "$work/sjis.hex" "$work/euc.hex"
  paste -d ' ' "$work/kana.codes" "$work/kana.hex"
} >"$out"
echo "wrote $out"
