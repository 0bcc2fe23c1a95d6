#!/bin/sh
# Conventional memory a program gets, started directly by the shell,
# through KESTRANE, and (DOSBox only) through DOSBox's own LOADFIX, in the
# machine and in DOSBox 0.74:
#   - the memory block of HELLO.COM (the size word of its MCB), and its
#     ratio to the block the shell gives it;
#   - the largest header minimum (extra paragraphs beyond the load module)
#     of an .EXE that still runs, found by bisection on a copy of MEMKID.EXE
#     with that minimum and maximum FFFFh.
#   bench/memory.sh [BUILD_DIR]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$(mktemp -d /tmp/kestrane-memory.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$build/src/KESTRANE.COM" "$build/demo/HELLO.COM" "$build/machine/progs/MEMKID.EXE" "$work/"
kdos=$build/kdos
dosbox=$top/tests/dosbox/dosbox.sh

# ---- the block of HELLO.COM --------------------------------------------
(cd "$work" && "$kdos" HELLO.COM > M_DIRECT.TXT && "$kdos" KESTRANE.COM HELLO > M_KEST.TXT) < /dev/null || true
"$dosbox" "$work" 'HELLO > D_DIRECT.TXT' 'KESTRANE HELLO > D_KEST.TXT' 'LOADFIX HELLO > D_FIX.TXT'

block() {  # the block size HELLO.COM printed, in paragraphs
    sed -n 's/.*in a block of \([0-9A-F]*\)h paragraphs.*/\1/p' "$work/$1" | head -n 1
}
row() {  # row PLACE HOW FILE DIRECT_FILE
    b=$(block "$3") d=$(block "$4")
    if [ -z "$b" ]; then printf '| %-7s | %-21s | %6s | %6s | %6s |\n' "$1" "$2" - - -; return; fi
    printf '| %-7s | %-21s | %5sh | %3d KB | %6s |\n' "$1" "$2" "$b" $((0x$b * 16 / 1024)) \
        "$(awk -v b=$((0x$b)) -v d=$((0x${d:-0})) 'BEGIN { if (d) printf "%.4f", b / d; else print "-" }')"
}
echo "| where   | HELLO.COM started     | block  | size   | ratio  |"
echo "|---------|-----------------------|--------|--------|--------|"
row machine "directly by the shell" M_DIRECT.TXT M_DIRECT.TXT
row machine "KESTRANE HELLO" M_KEST.TXT M_DIRECT.TXT
row DOSBox "directly by the shell" D_DIRECT.TXT D_DIRECT.TXT
row DOSBox "KESTRANE HELLO" D_KEST.TXT D_DIRECT.TXT
row DOSBox "LOADFIX HELLO" D_FIX.TXT D_DIRECT.TXT

# ---- the largest .EXE minimum that runs -----------------------------------
octal() { printf '\\%03o' "$1"; }
exe() {  # exe FILE MINIMUM: MEMKID.EXE needing MINIMUM paragraphs more
    cp "$work/MEMKID.EXE" "$work/$1"
    printf "$(octal $(($2 & 255)))$(octal $(($2 >> 8)))\\377\\377" |
        dd of="$work/$1" bs=1 seek=10 conv=notrunc 2>/dev/null
}
ran() { grep -q '^EXIT=' "$work/$1" 2>/dev/null; }  # MEMKID ran to its end

# A minimum of 0 runs everywhere, one of A000h (all of conventional memory)
# nowhere.  In DOSBox the three ways are bisected side by side, one DOSBox
# session a step.
machine_largest() {  # machine_largest direct|kestrane
    lo=0 hi=$((0xA000))
    while [ $((hi - lo)) -gt 1 ]; do
        mid=$(((lo + hi) / 2))
        exe BIG.EXE $mid
        rm -f "$work/OUT.TXT"
        if [ "$1" = direct ]; then
            (cd "$work" && "$kdos" BIG.EXE > OUT.TXT 2> /dev/null) < /dev/null || true
        else
            (cd "$work" && "$kdos" KESTRANE.COM /N BIG.EXE > OUT.TXT 2> /dev/null) < /dev/null || true
        fi
        if ran OUT.TXT; then lo=$mid; else hi=$mid; fi
    done
    echo $lo
}
m_direct=$(machine_largest direct)
m_kest=$(machine_largest kestrane)

dlo=0 dhi=$((0xA000)) klo=0 khi=$((0xA000)) flo=0 fhi=$((0xA000))
while [ $((dhi - dlo)) -gt 1 ] || [ $((khi - klo)) -gt 1 ] || [ $((fhi - flo)) -gt 1 ]; do
    dmid=$(((dlo + dhi) / 2)) kmid=$(((klo + khi) / 2)) fmid=$(((flo + fhi) / 2))
    exe BIGD.EXE $dmid
    exe BIGK.EXE $kmid
    exe BIGF.EXE $fmid
    rm -f "$work/BIGD.TXT" "$work/BIGK.TXT" "$work/BIGF.TXT"
    "$dosbox" "$work" 'BIGD > BIGD.TXT' 'KESTRANE /N BIGK.EXE > BIGK.TXT' 'LOADFIX BIGF.EXE > BIGF.TXT'
    if [ $((dhi - dlo)) -gt 1 ]; then if ran BIGD.TXT; then dlo=$dmid; else dhi=$dmid; fi; fi
    if [ $((khi - klo)) -gt 1 ]; then if ran BIGK.TXT; then klo=$kmid; else khi=$kmid; fi; fi
    if [ $((fhi - flo)) -gt 1 ]; then if ran BIGF.TXT; then flo=$fmid; else fhi=$fmid; fi; fi
done

minimum() {  # minimum PLACE HOW PARAGRAPHS DIRECT
    printf '| %-7s | %-21s | %5Xh = %3d KB | %6s |\n' "$1" "$2" "$3" $(($3 * 16 / 1024)) \
        "$(awk -v b="$3" -v d="$4" 'BEGIN { printf "%.4f", b / d }')"
}
echo
echo "| where   | .EXE started          | largest minimum | ratio  |"
echo "|---------|-----------------------|-----------------|--------|"
minimum machine "directly by the shell" "$m_direct" "$m_direct"
minimum machine "KESTRANE BIG.EXE" "$m_kest" "$m_direct"
minimum DOSBox "directly by the shell" "$dlo" "$dlo"
minimum DOSBox "KESTRANE BIG.EXE" "$klo" "$dlo"
minimum DOSBox "LOADFIX BIG.EXE" "$flo" "$dlo"
