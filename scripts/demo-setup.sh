# Sourced by the demo scripts, from the top of the source tree: builds every
# program, installs them as a user would have them (demo/install: bin/ and
# share/korvan/rc), puts that bin/ first on PATH so the client finds its
# companion programs (vantel) beside it, and gives a demo home every shipped
# settings file that it does not have yet.

# demo_server_ready NAME: a demo with a real server runs as root (Dovecot
# serves the mailbox as user nobody); on a fresh machine what it needs is
# installed first.
demo_server_ready() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$1: run it as root (Dovecot serves the mailbox as user nobody)" >&2
    exit 1
  fi
  for need in /usr/sbin/dovecot /usr/bin/python3 /usr/bin/lv /usr/bin/cmake /usr/bin/ninja; do
    if [ ! -x "$need" ]; then
      sh scripts/install-deps.sh
      break
    fi
  done
}

# demo_install: the build and the installed layout.
demo_install() {
  cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/plain -j "$(nproc)"
  demo_prefix=$PWD/demo/install
  cmake --install build/plain --prefix "$demo_prefix" >/dev/null
  PATH=$demo_prefix/bin:$PATH
  export PATH
}

# demo_home DIR: the home's rc/ and mailbox/, the shipped settings copied in
# (a file the user already has or edited is kept).
demo_home() {
  mkdir -p "$1/rc" "$1/mailbox"
  for f in "$demo_prefix"/share/korvan/rc/*; do
    [ -e "$1/rc/${f##*/}" ] || cp "$f" "$1/rc/"
  done
}
