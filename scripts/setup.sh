#!/bin/sh
# Install the Debian packages that the build and the tests need, when
# they are missing.  Needs root (or sudo) only when something is missing.
set -eu
packages="g++ cmake make libgtest-dev libunicorn-dev nasm dosbox mtools binutils qemu-system-x86"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
fi
echo "setup: all packages present"
