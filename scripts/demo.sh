#!/bin/sh
# Builds the client and starts it on a demo home made from the shipped
# settings files (demo/ in the source tree; kept between runs).
# Extra arguments go to korvan, e.g. scripts/demo.sh -n
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j "$(nproc)" --target korvan
home=$PWD/demo
if [ ! -d "$home/rc" ]; then
  mkdir -p "$home/rc" "$home/mailbox"
  cp rc/string.rc rc/config.rc "$home/rc/"
fi
export KORVAN="$home"
exec build/plain/transport/wattcp/korvan "$@"
