#!/bin/sh
# Builds every program, installs them under demo/install and starts the
# client on a demo home made from the shipped settings files (demo/ in the
# source tree; kept between runs).
# Extra arguments go to korvan, e.g. scripts/demo.sh -n
set -eu
cd "$(dirname "$0")/.."
. scripts/demo-setup.sh
demo_install
home=$PWD/demo
demo_home "$home"
export KORVAN="$home"
exec korvan "$@"
