#!/bin/sh
# The program KESTRANE loads gets the memory DOSBox's shell would give it.
# MEMKID (machine/progs/memkid.asm) prints its PSP, its block's size from
# its MCB, its PSP word 02h and the MCB chain at its start; each case checks
# those, the exit code, and the chain after the run against the one before.
# Four layouts: conventional memory only; upper memory the largest block
# (with and without FAKESTUB); upper memory linked but conventional memory
# the largest; upper memory under 64 KB the largest, where a .COM that ends
# with RET needs the zero word two bytes below its block's end (DOSBox
# itself starts every .COM with SP = FFFEh, past such a block, so only
# .EXE files are started there directly).
#   test_memory.sh KESTRANE.COM PROGRAM_DIR
set -eu
here=$(dirname "$0")
. "$here/support.sh"
work_folder memory "$1"
cp "$2/MEMKID.COM" "$2/REPORT.COM" "$work/"
# MEMKID.EXE with other minimum and maximum extra paragraphs (header words
# 0Ah and 0Ch).
progs=$2
octal() { printf '\\%03o' "$1"; }
exe() {  # exe NAME MINIMUM MAXIMUM
    cp "$progs/MEMKID.EXE" "$work/$1"
    printf "$(octal $(($2 & 255)))$(octal $(($2 >> 8)))$(octal $(($3 & 255)))$(octal $(($3 >> 8)))" |
        dd of="$work/$1" bs=1 seek=10 conv=notrunc 2>/dev/null
}
exe FULL.EXE 0 0xFFFF
exe SMALL.EXE 0x20 0x100
exe BIG384.EXE 0x6000 0xFFFF
exe BIG560.EXE 0x8C00 0x8C00
exe HUGE.EXE 0x9F00 0xFFFF
nasm -f bin -DLOW=400h -o "$work/UMBBIG.COM" "$here/umbhold.asm"
nasm -f bin -o "$work/UMBLINK.COM" "$here/umbhold.asm"
nasm -f bin -DLOW=400h -DHIGH=0F00h -o "$work/UMBSMALL.COM" "$here/umbhold.asm"

"$here/dosbox.sh" "$work" \
    'MEMKID > A_D.TXT' \
    'KESTRANE MEMKID /E05 > A_COM.TXT' \
    'if errorlevel 5 echo 5 > A_COM5.TXT' \
    'if errorlevel 6 echo 6 > A_COM6.TXT' \
    'FULL.EXE > A_DFULL.TXT' \
    'KESTRANE FULL.EXE > A_FULL.TXT' \
    'KESTRANE SMALL.EXE > A_SMALL.TXT' \
    'KESTRANE BIG384.EXE > A_384.TXT' \
    'KESTRANE BIG560.EXE > A_560.TXT' \
    'KESTRANE /N HUGE.EXE > A_HUGE.TXT' \
    'if errorlevel 254 echo 254 > HUGE254.TXT' \
    'if errorlevel 255 echo 255 > HUGE255.TXT' \
    'KESTRANE /E MEMKID > A_ENVLOW.TXT' \
    'KESTRANE /Z MEMKID > A_ZERO.TXT' \
    'KESTRANE MEMKID /A /XC:\REPORT.COM /E03 > A_ACT.TXT' \
    'if errorlevel 3 echo 3 > A_ACT3.TXT' \
    'MEMKID > A_D2.TXT' \
    'KESTRANE MEMKID /T /E04 > A_TSR.TXT' \
    'MEMKID > A_D3.TXT'
"$here/dosbox.sh" "$work" \
    'UMBBIG' \
    'MEMKID > B_D.TXT' \
    'KESTRANE /R /S MEMKID > B_STUB.TXT' \
    'MEMKID > B_D2.TXT' \
    'KESTRANE MEMKID > B_K.TXT' \
    'MEMKID > B_D3.TXT'
"$here/dosbox.sh" "$work" \
    'UMBLINK' \
    'MEMKID > C_D.TXT' \
    'KESTRANE MEMKID > C_K.TXT' \
    'MEMKID > C_D2.TXT'
"$here/dosbox.sh" "$work" \
    'UMBSMALL' \
    'FULL.EXE > D_D.TXT' \
    'KESTRANE MEMKID /R /E07 > D_K.TXT' \
    'if errorlevel 1 echo 1 > D_ERR.TXT' \
    'FULL.EXE > D_D2.TXT'

bad() { echo "FAIL $*"; fail=1; }
# The chain as MEMKID found it at its start: its BLOCK lines before the
# first CHAIN line.
chain() { sed -n '/^BLOCK=/p; /^CHAIN=/q' "$work/$1" 2>/dev/null; }
owners() { chain "$1" | cut -c14-17 | sort -u; }

# The child's block: its memory top is its own end, and the chain it saw
# is whole.  Then (when a direct run is named) it ends where the block the
# shell gives the same program ended, is at least 0.998 times as large,
# and the chain holds no owner the direct run's did not, but the child.
block() {  # block FILE [DIRECT [STUB]]
    psp=$(value "$1" PSP) size=$(value "$1" SIZE) top=$(value "$1" TOP)
    if [ -z "$psp" ] || [ -z "$size" ]; then bad "$1: no report of the child's block"; return; fi
    [ $(((0x$psp + 0x$size) & 0xFFFF)) = $((0x$top)) ] || bad "$1: 02h $top, the block ends at $psp + $size"
    sed -n '1,/^CHAIN=/p' "$work/$1" | grep -q '^CHAIN=OK' || bad "$1: the chain is broken"
    [ $# -ge 2 ] || return 0
    dpsp=$(value "$2" PSP) dsize=$(value "$2" SIZE)
    [ $((0x$psp + 0x$size)) = $((0x$dpsp + 0x$dsize)) ] ||
        bad "$1: the block ends at $psp + $size, the shell's at $dpsp + $dsize"
    [ $((0x$size * 1000)) -ge $((0x$dsize * 998)) ] || bad "$1: block $size, the shell gives $dsize"
    for o in $(owners "$1"); do
        [ "$o" = 0000 ] || [ "$o" = "$psp" ] || [ "$o" = "${3:-}" ] || owners "$2" | grep -q "^$o\$" ||
            bad "$1: a block of $o while the child runs"
    done
}
same_chain() {  # same_chain BEFORE AFTER: nothing of the runs between stays
    [ "$(chain "$1")" = "$(chain "$2")" ] || { bad "$2: the chain differs from $1's"; diff "$work/$1" "$work/$2"; }
}
level() {  # level FILE: the echo of an "if errorlevel" made it
    [ -s "$work/$1" ]
}

# Conventional memory only.
block A_COM.TXT A_D.TXT
level A_COM5.TXT && ! level A_COM6.TXT || bad "the .COM did not end with exit code 5"
block A_FULL.TXT A_DFULL.TXT
block A_384.TXT A_DFULL.TXT
block A_SMALL.TXT
block A_560.TXT
# Kept as asked: the PSP, the load module in whole pages, the maximum.
[ "$(value A_SMALL.TXT SIZE)" = 016E ] || bad "A_SMALL.TXT: block $(value A_SMALL.TXT SIZE), not 016E"
[ "$(value A_560.TXT SIZE)" = 8C6E ] || bad "A_560.TXT: block $(value A_560.TXT SIZE), not 8C6E"
grep -q "Not enough memory for HUGE.EXE" "$work/A_HUGE.TXT" || bad "A_HUGE.TXT: no Not enough memory"
level HUGE254.TXT && ! level HUGE255.TXT || bad "HUGE.EXE: exit code not 254"
block A_ENVLOW.TXT A_D.TXT
# ENVLOW leaves the child's environment unowned, below it.
env=$(value A_ENVLOW.TXT ENV)
chain A_ENVLOW.TXT | grep -q "^BLOCK=$(printf %04X $((0x$env - 1))) M 0000 " && [ $((0x$env)) -lt $((0x$(value A_ENVLOW.TXT PSP))) ] ||
    bad "A_ENVLOW.TXT: the environment $env is not free below the child"
block A_ZERO.TXT A_D.TXT
# Allocating and starting a program from memory the child owns.
grep -q "^SHRINK=OK" "$work/A_ACT.TXT" || bad "A_ACT.TXT: the shrink failed"
alloc=$(value A_ACT.TXT ALLOC) psp=$(value A_ACT.TXT PSP)
[ -n "$alloc" ] && [ $((0x$alloc)) -gt $((0x$psp)) ] || bad "A_ACT.TXT: allocation $alloc"
grep -q "^EXEC=09" "$work/A_ACT.TXT" || bad "A_ACT.TXT: REPORT did not end with 9"
grep -q "^CHAIN=BAD" "$work/A_ACT.TXT" && bad "A_ACT.TXT: a broken chain"
grand=$(sed -n '/^REPORT COM/,$p' "$work/A_ACT.TXT" > "$work/A_GRAND.TXT"; value A_GRAND.TXT PSP)
gsize=$(sed -n 's/^MCB=. [0-9A-F]* \([0-9A-F]*\).*/\1/p' "$work/A_GRAND.TXT")
[ "$(value A_GRAND.TXT TOP)" = "$(printf %04X $((0x$grand + 0x$gsize)))" ] || bad "A_ACT.TXT: REPORT's 02h"
level A_ACT3.TXT || bad "A_ACT.TXT: exit code not 3"
same_chain A_D.TXT A_D2.TXT
# The resident child keeps one block, its own, of the size it kept.
tsr=$(value A_TSR.TXT PSP) kept=$(value A_TSR.TXT TSR)
[ "$(chain A_D3.TXT | grep -c " $tsr ")" = 1 ] && chain A_D3.TXT | grep -q "^BLOCK=.... M $tsr $kept" ||
    bad "A_D3.TXT: the resident child $tsr does not keep just its $kept paragraphs"

# Upper memory the largest block.
psp=$(value B_STUB.TXT PSP)
[ $((0x$psp)) -ge $((0xA000)) ] || bad "B_STUB.TXT: the child at $psp, not in upper memory"
stub=$(sed -n 's/.*FAKESTUB built at \([0-9A-F]*\).*/\1/p' "$work/B_STUB.TXT")
block B_STUB.TXT B_D.TXT "$stub"
# The stub stays: what the shell gives is measured with it.
block B_K.TXT B_D2.TXT
same_chain B_D2.TXT B_D3.TXT

# Upper memory linked, conventional memory the largest block: the child
# ends at the MCB that links upper memory in.
block C_K.TXT C_D.TXT
[ "$(value C_K.TXT TOP)" = 9FFF ] || bad "C_K.TXT: 02h $(value C_K.TXT TOP), not 9FFF"
same_chain C_D.TXT C_D2.TXT

# Upper memory under 64 KB the largest block: the .COM ends with RET.  Its
# block ends where the shell's would (the environment copy stands in
# upper memory below it, where the shell puts it in conventional memory).
block D_K.TXT
[ $((0x$(value D_K.TXT PSP) + 0x$(value D_K.TXT SIZE))) = $((0x$(value D_D.TXT PSP) + 0x$(value D_D.TXT SIZE))) ] ||
    bad "D_K.TXT: the block does not end where the shell's does"
psp=$(value D_K.TXT PSP) size=$(value D_K.TXT SIZE) sp=$(value D_K.TXT SP)
[ $((0x$psp)) -ge $((0xA000)) ] && [ $((0x$size)) -lt $((0x1000)) ] || bad "D_K.TXT: block $size at $psp"
[ $((0x$sp + 2)) -le $((0x$size * 16)) ] || bad "D_K.TXT: SP $sp past the block of $size paragraphs"
[ "$(value D_K.TXT W0)" = 0000 ] || bad "D_K.TXT: no zero word at SS:SP"
grep -q "^EXIT=07" "$work/D_K.TXT" && ! level D_ERR.TXT || bad "D_K.TXT: the RET did not end the program"
same_chain D_D.TXT D_D2.TXT

# The largest .EXE that runs: the largest header minimum (MEMKID.EXE with
# maximum FFFFh) from the shell and through KESTRANE, bisected side by
# side, one DOSBox session a step.  In DOSBox's own configuration (upper
# memory present, not linked) the copy waits in upper memory and the
# program gets what the shell gives it; without upper memory (umb=false)
# no other block holds the copy, and the program has that much less.
ran() { grep -q '^EXIT=' "$work/$1" 2>/dev/null; }
largest() {  # largest UMB: $shell and $through, in paragraphs, with umb=UMB
    slo=0 shi=$((0xA000)) klo=0 khi=$((0xA000))
    while [ $((shi - slo)) -gt 1 ] || [ $((khi - klo)) -gt 1 ]; do
        smid=$(((slo + shi) / 2)) kmid=$(((klo + khi) / 2))
        exe BIGS.EXE $smid 0xFFFF
        exe BIGK.EXE $kmid 0xFFFF
        rm -f "$work/BIGS.TXT" "$work/BIGK.TXT"
        DOSBOX_UMB=$1 "$here/dosbox.sh" "$work" 'BIGS > BIGS.TXT' 'KESTRANE /N BIGK.EXE > BIGK.TXT'
        if [ $((shi - slo)) -gt 1 ]; then if ran BIGS.TXT; then slo=$smid; else shi=$smid; fi; fi
        if [ $((khi - klo)) -gt 1 ]; then if ran BIGK.TXT; then klo=$kmid; else khi=$kmid; fi; fi
    done
    shell=$slo through=$klo
}
largest true
[ $((through * 1000)) -ge $((shell * 999)) ] ||
    bad "largest .EXE minimum through KESTRANE $(printf %04X $through), from the shell $(printf %04X $shell)"
largest false
[ $through -lt $shell ] && [ $((shell - through)) -le $((0x400)) ] ||
    bad "umb=false: largest .EXE minimum through KESTRANE $(printf %04X $through), from the shell $(printf %04X $shell)"

if [ $fail != 0 ]; then
    for f in "$work"/*.TXT; do echo "== $f"; cat "$f"; done
    exit 1
fi
echo "DOSBox memory: all checks passed"
