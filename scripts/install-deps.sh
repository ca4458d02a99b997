#!/bin/sh
# Installs every Debian package the build and the tests need (run as root).
set -eu
packages="cmake ninja-build g++ clang-format git libgtest-dev libgmock-dev libbenchmark-dev
  libc-bin tmux python3 nkf dovecot-pop3d python3-aiosmtpd
  pkgconf libpcre2-dev chafa procmail maildrop lv libsdl2-dev
  clang libclang-rt-dev libclang-rt-14-dev llvm clang-tidy"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi
