#!/bin/sh
# Conventional memory a program gets: the memory block of HELLO.COM started
# directly by the shell, through KESTRANE, and (DOSBox only) through DOSBox's
# own LOADFIX, in the machine and in DOSBox 0.74.
#   bench/memory.sh [BUILD_DIR]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$(mktemp -d /tmp/kestrane-memory.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$build/src/KESTRANE.COM" "$build/demo/HELLO.COM" "$work/"

block() {  # the block size HELLO.COM printed, in paragraphs
    sed -n 's/.*in a block of \([0-9A-F]*\)h paragraphs.*/\1/p' "$1" | head -n 1
}
row() {  # row PLACE HOW FILE
    b=$(block "$3")
    if [ -z "$b" ]; then printf '| %-7s | %-30s | %10s | %8s |\n' "$1" "$2" "-" "-"; return; fi
    printf '| %-7s | %-30s | %9sh | %5d KB |\n' "$1" "$2" "$b" $(( 0x$b * 16 / 1024 ))
}

(cd "$work" && "$build/kdos" HELLO.COM > M_DIRECT.TXT && "$build/kdos" KESTRANE.COM HELLO > M_KESTRANE.TXT) || true
"$top/tests/dosbox/dosbox.sh" "$work" 'HELLO > DDIRECT.TXT' 'KESTRANE HELLO > DKEST.TXT' 'LOADFIX HELLO > DFIX.TXT'

echo "| where   | started                        | block      | size     |"
echo "|---------|--------------------------------|------------|----------|"
row machine "directly by the shell" "$work/M_DIRECT.TXT"
row machine "KESTRANE HELLO" "$work/M_KESTRANE.TXT"
row DOSBox "directly by the shell" "$work/DDIRECT.TXT"
row DOSBox "KESTRANE HELLO" "$work/DKEST.TXT"
row DOSBox "LOADFIX HELLO" "$work/DFIX.TXT"
