#!/bin/sh
# Conventional memory a program gets, started directly by the shell,
# through KESTRANE, and (DOSBox only) through DOSBox's own LOADFIX, in the
# machine and in DOSBox 0.74:
#   - the memory block of HELLO.COM (the size word of its MCB), and its
#     ratio to the block the shell gives it;
#   - for each memory layout, the largest header minimum (extra paragraphs
#     beyond the load module) of an .EXE that still runs, found by
#     bisection on a copy of MEMKID.EXE with that minimum and maximum FFFFh,
#     and its ratio to the shell's.  The machine's layouts are kdos's
#     options and LAYOUT.COM (machine/progs/layout.asm), which unlinks upper
#     memory or leaves a hole before it starts the program; DOSBox's are
#     its configuration and tests/dosbox/umbhold.asm.
#   bench/memory.sh [BUILD_DIR]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$(mktemp -d /tmp/kestrane-memory.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$build/src/KESTRANE.COM" "$build/demo/HELLO.COM" "$work/"
cp "$build/machine/progs/MEMKID.EXE" "$build/machine/progs/LAYOUT.COM" "$build/machine/progs/EXECHOG.COM" "$work/"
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
# nowhere.
#   machine_largest KDOS_OPTIONS LAUNCHER KESTRANE_OPTIONS direct|kestrane
machine_largest() {
    lo=0 hi=$((0xA000))
    while [ $((hi - lo)) -gt 1 ]; do
        mid=$(((lo + hi) / 2))
        exe BIG.EXE $mid
        rm -f "$work/OUT.TXT"
        if [ "$4" = direct ]; then run="C:\\BIG.EXE"; else run="C:\\KESTRANE.COM $3 /N BIG.EXE"; fi
        # shellcheck disable=SC2086
        (cd "$work" && "$kdos" $1 $2 $run > OUT.TXT 2> /dev/null) < /dev/null || true
        if ran OUT.TXT; then lo=$mid; else hi=$mid; fi
    done
    echo $lo
}
minimum() {  # minimum PLACE LAYOUT HOW PARAGRAPHS DIRECT
    printf '| %-7s | %-46s | %-16s | %5Xh = %3d KB | %6s |\n' "$1" "$2" "$3" "$4" $(($4 * 16 / 1024)) \
        "$(awk -v b="$4" -v d="$5" 'BEGIN { printf "%.4f", b / d }')"
}
machine_row() {  # machine_row LAYOUT KDOS_OPTIONS LAUNCHER KESTRANE_OPTIONS
    d=$(machine_largest "$2" "$3" "$4" direct)
    k=$(machine_largest "$2" "$3" "$4" kestrane)
    minimum machine "$1" "from the shell" "$d" "$d"
    minimum machine "$1" "through KESTRANE" "$k" "$d"
}

# In DOSBox the three ways are bisected side by side, one DOSBox session a
# step, after SETUP (a command, or "" for none) with umb=UMB.
#   dosbox_row LAYOUT UMB SETUP
dosbox_row() {
    dlo=0 dhi=$((0xA000)) klo=0 khi=$((0xA000)) flo=0 fhi=$((0xA000))
    while [ $((dhi - dlo)) -gt 1 ] || [ $((khi - klo)) -gt 1 ] || [ $((fhi - flo)) -gt 1 ]; do
        dmid=$(((dlo + dhi) / 2)) kmid=$(((klo + khi) / 2)) fmid=$(((flo + fhi) / 2))
        exe BIGD.EXE $dmid
        exe BIGK.EXE $kmid
        exe BIGF.EXE $fmid
        rm -f "$work/BIGD.TXT" "$work/BIGK.TXT" "$work/BIGF.TXT"
        if [ -n "$3" ]; then
            DOSBOX_UMB=$2 "$dosbox" "$work" "$3" 'BIGD > BIGD.TXT' 'KESTRANE /N BIGK.EXE > BIGK.TXT' 'LOADFIX BIGF.EXE > BIGF.TXT'
        else
            DOSBOX_UMB=$2 "$dosbox" "$work" 'BIGD > BIGD.TXT' 'KESTRANE /N BIGK.EXE > BIGK.TXT' 'LOADFIX BIGF.EXE > BIGF.TXT'
        fi
        if [ $((dhi - dlo)) -gt 1 ]; then if ran BIGD.TXT; then dlo=$dmid; else dhi=$dmid; fi; fi
        if [ $((khi - klo)) -gt 1 ]; then if ran BIGK.TXT; then klo=$kmid; else khi=$kmid; fi; fi
        if [ $((fhi - flo)) -gt 1 ]; then if ran BIGF.TXT; then flo=$fmid; else fhi=$fmid; fi; fi
    done
    minimum DOSBox "$1" "from the shell" "$dlo" "$dlo"
    minimum DOSBox "$1" "through KESTRANE" "$klo" "$dlo"
    minimum DOSBox "$1" "through LOADFIX" "$flo" "$dlo"
}

echo
echo "| where   | layout                                         | .EXE started     | largest minimum | ratio  |"
echo "|---------|------------------------------------------------|------------------|-----------------|--------|"
umb="--umb C800:2000"
machine_row "no upper memory" "" "" ""
machine_row "upper memory, not linked" "$umb" "LAYOUT.COM /U" ""
machine_row "upper memory, linked" "$umb" "" ""
machine_row "upper memory the largest block" "--memory 128 --umb C800:2800" "" ""
machine_row "a hole of 600h paragraphs" "" "LAYOUT.COM /H0600" ""
machine_row "too little memory anywhere else" "--umb C800:0100" "LAYOUT.COM /H0100" ""
machine_row "ENVLOW and FAKESTUB, the copy high" "--memory 64 --umb C800:1800 --umb E800:0800" "" "/E /S"
machine_row "DOS 4.0, a hole of 600h paragraphs" "--dos 4.0" "LAYOUT.COM /H0600" ""
machine_row "a TSR taking memory on every EXEC, not linked" "$umb" "LAYOUT.COM /U C:\\EXECHOG.COM" ""
nasm -f bin -DLOW=400h -o "$work/UMBBIG.COM" "$top/tests/dosbox/umbhold.asm"
nasm -f bin -o "$work/UMBLINK.COM" "$top/tests/dosbox/umbhold.asm"
dosbox_row "its own configuration: upper memory, not linked" true ""
dosbox_row "umb=false: no upper memory" false ""
dosbox_row "upper memory, linked" true UMBLINK
dosbox_row "upper memory the largest block" true UMBBIG
dosbox_row "LOADFIX -580 first: 51 KB low, upper memory free" true "LOADFIX -580"
