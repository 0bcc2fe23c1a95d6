#!/bin/sh
# Whole runs of KESTRANE.COM on FreeDOS, each against FreeCOM's start of the
# same program where FreeCOM has one, in one boot:
# - the start: all that REPORT prints of its start as FreeCOM starts it, with
#   valid drives, a bad drive letter in the first argument and one in the
#   second (DOS's drive flags in AX and BX); the REPORT line names the PSP;
#   the exit code reaches %ERRORLEVEL%;
# - the previous-PSP pointer at 38h (PSP38): FreeDOS puts there the PSP of
#   the program that created the child, FreeCOM's;
# - memory: MEMKID's block ends where FreeCOM's start of it ends, the chain
#   it sees is whole, and the chain after the run is the one before; the
#   whole chain, upper memory's too, as the child finds it (CHAIN /U); with
#   JemmEx also with upper memory the largest free block, and FAKESTUB;
# - an option file with sections chosen by the CONFIG value that the
#   kernel's start-up menu sets (CONFIG=2);
# - the entry prompt answered by keys typed after KESTRANE's F3 (KEYS /T),
#   and from a redirected standard input, leaving no key behind.
#   test_runs.sh KESTRANE.COM PROGRAM_DIR MEMORY
# MEMORY: jemmex (upper memory) or himemx (none).
set -eu
here=$(dirname "$0")
. "$here/../dosbox/support.sh"
work_folder freedos-runs "$1"
cp "$2/REPORT.COM" "$2/MEMKID.COM" "$2/KEYS.COM" "$work/"
nasm -f bin -o "$work/PSP38.COM" "$here/psp38.asm"
nasm -f bin -o "$work/CHAIN.COM" "$here/../realprogs/chain.asm"
# The fallback before the section that CONFIG=2 chooses applies, the one
# after it does not; section 1 does not apply.
printf '[ALL OTHERS]\r\nREPORT\r\n[1]\r\nNOAUTOEXEC\r\n[2]\r\nENVLOW\r\n[ALL OTHERS]\r\nREPORT-\r\n' > "$work/OPTS.TXT"
printf 'REPORT /E05\r\n' > "$work/ANSWER.TXT"

memory=$3
set -- \
    'set > SET.TXT' \
    'REPORT A:FILE.TXT  B:X /E07 > SH_VALID.TXT' \
    'KESTRANE /R REPORT A:FILE.TXT  B:X /E07 > K_VALID.TXT' \
    'echo %ERRORLEVEL% > K_VALIDE.TXT' \
    'REPORT Q:X A:Y > SH_BAD1.TXT' \
    'KESTRANE /N REPORT Q:X A:Y > K_BAD1.TXT' \
    'REPORT A:X Q:Y > SH_BAD2.TXT' \
    'KESTRANE /N REPORT A:X Q:Y > K_BAD2.TXT' \
    'PSP38 > SH_PSP38.TXT' \
    'KESTRANE /N PSP38 > K_PSP38.TXT' \
    'MEMKID > SH_MEM.TXT' \
    'KESTRANE MEMKID /E05 > K_MEM.TXT' \
    'echo %ERRORLEVEL% > K_MEME.TXT' \
    'MEMKID > SH_MEM2.TXT' \
    'CHAIN /U > SH_CHAIN.TXT' \
    'KESTRANE /N CHAIN /U > K_CHAIN.TXT' \
    'KESTRANE /@OPTS.TXT REPORT > K_OPT.TXT' \
    'KEYS /T REPORT /E05 > K_TYPED.TXT' \
    'echo %ERRORLEVEL% > K_TYPEDE.TXT' \
    'KEYS > K_TYPEDK.TXT' \
    'KESTRANE < ANSWER.TXT > K_REDIR.TXT' \
    'echo %ERRORLEVEL% > K_REDIRE.TXT' \
    'KEYS > K_REDIRK.TXT'
# Upper memory the largest free block, last (UMBHOLD stays resident): it
# links the upper memory blocks and leaves 1600h paragraphs (88 KB) of
# conventional memory, enough for FreeCOM to swap itself back in.
if [ "$memory" = jemmex ]; then
    nasm -f bin -DLOW=1600h -o "$work/UMBHOLD.COM" "$here/../dosbox/umbhold.asm"
    set -- "$@" \
        'UMBHOLD' \
        'MEMKID > SH_UMB.TXT' \
        'KESTRANE MEMKID /E04 > K_UMB.TXT' \
        'echo %ERRORLEVEL% > K_UMBE.TXT' \
        'MEMKID > SH_UMB2.TXT' \
        'KESTRANE /R /S REPORT /E05 > K_STUB.TXT' \
        'echo %ERRORLEVEL% > K_STUBE.TXT' \
        'MEMKID > SH_UMB3.TXT'
fi
FREEDOS_CONFIG='MENU 1) the first configuration
MENU 2) the second configuration
MENUDEFAULT=2,0
1?REM the first
2?REM the second' \
    "$here/freedos.sh" "$work" "$memory" "$@"

bad() { echo "FAIL $*"; fail=1; }
errorlevel() {  # errorlevel FILE CODE: FreeCOM's %ERRORLEVEL% was CODE
    [ "$(tr -d '\r ' < "$work/$1" 2>/dev/null)" = "$2" ] || bad "$1: exit code $(tr -d '\r ' < "$work/$1" 2>/dev/null), not $2"
}
# start FILE: what a program sees at its start: all that REPORT prints
# (registers, PSP fields, handles, FCBs, tail, environment, its MCB, the
# free memory, the exit code), with each value that equals its PSP written
# as "PSP": FreeCOM's child and KESTRANE's may stand at other segments, and
# "the child's own PSP" is what both must give.
start() {
    psp=$(value "$1" PSP)
    tr -d '\r' < "$work/$1" | sed -n '/^REPORT COM$/,$p' | sed "s/=$psp /=PSP /g; s/=$psp\$/=PSP/; s/ $psp / PSP /g"
}
# same_start SHELL KESTRANE [SED]: the child through KESTRANE starts as
# FreeCOM's does, both after the sed script SED, which leaves out what
# FreeCOM's start holds by chance.
# BP: the shell's start leaves there a value of DOS's own, 091Ch on MS-DOS
# and DOSBox, 091Eh on FreeDOS; KESTRANE gives its children MS-DOS's on
# every DOS, so FreeCOM's 091Eh stands for 091Ch here.
same_start() {
    a=$(start "$1" | sed 's/ BP=091E / BP=091C /' | sed "${3:-}") b=$(start "$2" | sed "${3:-}")
    [ -n "$a" ] || bad "$1: no report"
    [ "$a" = "$b" ] || { bad "$2: the child starts otherwise than FreeCOM's"; echo "$a" > "$work/a"; echo "$b" > "$work/b"; diff "$work/a" "$work/b" || true; }
}
check SET.TXT "the start-up menu set CONFIG" "^CONFIG=2"

# The start, against FreeCOM's.
same_start SH_VALID.TXT K_VALID.TXT
psp=$(value K_VALID.TXT PSP)
check K_VALID.TXT "the REPORT line names the PSP" "^             :  REPORT loaded at $psp"
check K_VALID.TXT "the child is the current process" "PSP=$psp CUR=$psp"
check K_VALID.TXT "the tail with the shell's blank" "^TAIL=16 \\[ A:FILE.TXT  B:X /E07 \\]"
errorlevel K_VALIDE.TXT 7
# A bad drive letter: FreeDOS's parse (29h) fills nothing, so FreeCOM's FCB
# for that argument holds what its buffer held before, and FreeCOM parses
# no FCB after a bad first one: such FCBs are left out.  The drive flags
# in AX and BX are compared (EXEC finds no valid drive in the leftovers),
# but for a bad first drive only AL's: AH then flags FreeCOM's unparsed
# second FCB, not the valid drive of the second argument.
check SH_BAD1.TXT "FreeDOS's flag for a bad first drive" "^AX=..FF BX=..FF "
check SH_BAD2.TXT "FreeDOS's flag for a bad second drive" "^AX=FF00 BX=FF00 "
same_start SH_BAD1.TXT K_BAD1.TXT '/^FCB/d; s/^AX=..\(..\) BX=..\(..\) /AX=..\1 BX=..\2 /'
same_start SH_BAD2.TXT K_BAD2.TXT '/^FCB2=/d'

# PSP 38h: FreeCOM's start has its own PSP there, and so must KESTRANE's.
prev=$(sed -n 's/^PREV=\([0-9A-F:]*\).*/\1/p' "$work/SH_PSP38.TXT")
[ "$prev" = "$(value SH_PSP38.TXT PARENT):0000" ] || bad "SH_PSP38.TXT: FreeDOS's 38h is $prev, not the shell's PSP"
check K_PSP38.TXT "38h as FreeCOM's start has it" "^PREV=$prev "

# Memory.
chain() { sed -n '/^BLOCK=/p; /^CHAIN=/q' "$work/$1" 2>/dev/null; }
# block FILE SHELL: the child's block (MEMKID) ends where FreeCOM's start of
# MEMKID ends, is at least 0.998 times as large (KESTRANE's child may have
# its environment copy below it, in the same free block), its PSP word 02h
# is its end, and the chain it sees is whole.
block() {
    psp=$(value "$1" PSP) size=$(value "$1" SIZE) top=$(value "$1" TOP)
    dpsp=$(value "$2" PSP) dsize=$(value "$2" SIZE)
    if [ -z "$psp" ] || [ -z "$dpsp" ]; then bad "$1: no report of the child's block"; return; fi
    [ $(((0x$psp + 0x$size) & 0xFFFF)) = $((0x$top)) ] || bad "$1: 02h $top, the block ends at $psp + $size"
    [ $((0x$psp + 0x$size)) = $((0x$dpsp + 0x$dsize)) ] ||
        bad "$1: the block ends at $psp + $size, FreeCOM's at $dpsp + $dsize"
    [ $((0x$size * 1000)) -ge $((0x$dsize * 998)) ] || bad "$1: block $size, FreeCOM gives $dsize"
    check "$1" "the chain is whole" "^CHAIN=OK"
}
same_chain() {  # same_chain BEFORE AFTER: nothing of the run between stays
    [ -n "$(chain "$1")" ] && [ "$(chain "$1")" = "$(chain "$2")" ] ||
        { bad "$2: the chain after the run differs from the one before"; diff "$work/$1" "$work/$2" || true; }
}
block K_MEM.TXT SH_MEM.TXT
errorlevel K_MEME.TXT 5
same_chain SH_MEM.TXT SH_MEM2.TXT
# The whole chain as the child finds it, upper memory's too (CHAIN /U): the
# blocks KESTRANE used are free again, nothing of its own left between
# them.  Free blocks that lie side by side are read as one: KESTRANE's copy
# waited in upper memory, and DOS joins the free blocks it walks past when
# it allocates there (with JemmEx two free blocks of FreeCOM's start, CD1F
# and E72E, come out as one); which free blocks DOS joined is no use of
# memory that a program could tell.  A block's name is read up to its zero
# (from CHAIN's bytes in hex, the last field): the bytes after it are what
# DOS left there, FreeCOM's start of CHAIN.COM names the block "CHAIN", a
# zero and "B:", while KESTRANE fills the rest with zeros, as DOSBox and
# the machine do.
joined() {  # joined FILE: the chain with neighbouring free blocks as one
    tr -d '\r' < "$work/$1" | awk '
        function hex(s,  i, n) { for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1; return n }
        function name(h,  i) { for (i = 1; i < length(h); i += 2) if (substr(h, i, 2) == "00") return substr(h, 1, i - 1); return h }
        $3 == "0000" && free && hex($1) == hex(seg) + 1 + size { size += 1 + hex($4); type = $2; next }
        { if (free) printf "%s %s 0000 %04X\n", seg, type, size; free = 0 }
        $3 == "0000" && NF >= 5 { free = 1; seg = $1; type = $2; size = hex($4); next }
        NF >= 5 { print $1, $2, $3, $4, name($NF); next }
        { print }
        END { if (free) printf "%s %s 0000 %04X\n", seg, type, size }'
}
grep -q '^END' "$work/SH_CHAIN.TXT" || bad "SH_CHAIN.TXT: no whole chain"
[ "$(joined SH_CHAIN.TXT)" = "$(joined K_CHAIN.TXT)" ] ||
    { bad "K_CHAIN.TXT: the child finds another chain than FreeCOM's"; diff "$work/SH_CHAIN.TXT" "$work/K_CHAIN.TXT" || true; }
if [ "$memory" = jemmex ]; then
    # FreeCOM's start of MEMKID is in upper memory, and so is KESTRANE's.
    [ $((0x$(value SH_UMB.TXT PSP))) -ge $((0xA000)) ] || bad "SH_UMB.TXT: upper memory is not the largest free block"
    block K_UMB.TXT SH_UMB.TXT
    errorlevel K_UMBE.TXT 4
    same_chain SH_UMB.TXT SH_UMB2.TXT
    # FAKESTUB: the stub built, the child in upper memory; the stub's block
    # stays, its own (a PSP copy of 256 bytes).
    stub=$(sed -n 's/.*FAKESTUB built at \([0-9A-F]*\).*/\1/p' "$work/K_STUB.TXT")
    psp=$(value K_STUB.TXT PSP)
    [ -n "$stub" ] || bad "K_STUB.TXT: no stub built"
    [ -n "$psp" ] && [ $((0x$psp)) -ge $((0xA000)) ] || bad "K_STUB.TXT: the child at $psp, not in upper memory"
    check K_STUB.TXT "the report line" "^             :  REPORT loaded at $psp"
    errorlevel K_STUBE.TXT 5
    chain SH_UMB3.TXT | grep -q "^BLOCK=$(printf %04X $((0x${stub:-1} - 1))) M $stub 0010" ||
        bad "SH_UMB3.TXT: the stub's block $stub does not stay"
fi

# Sections: the fallback before [2] (REPORT) and [2] (ENVLOW) apply; [1]
# (NOAUTOEXEC) and the fallback after [2] (REPORT-) do not.
check K_OPT.TXT "the fallback before the section applied" "^             :  REPORT loaded at "
absent K_OPT.TXT "section 1 applied" "^TAIL=.*/D"
env=$(value K_OPT.TXT ENV) psp=$(value K_OPT.TXT PSP)
[ -n "$env" ] && [ $((0x$env)) -lt $((0x$psp)) ] || bad "K_OPT.TXT: section 2's ENVLOW not applied (environment $env, PSP $psp)"

# The prompt.  FreeDOS's line input copies the empty template for the F3,
# then takes the typed text: the name loads with the tail that the shell
# would give the typed line.
check K_TYPED.TXT "the typed name loaded" "^PATH=C:\\\\REPORT.COM"
check K_TYPED.TXT "the typed tail with the shell's blank" "^TAIL=06 \\[ /E05 \\]"
absent K_TYPED.TXT "the F3 kept out of the name" "ERROR"
errorlevel K_TYPEDE.TXT 5
check K_TYPEDK.TXT "no key left after the typed answer" "^KEY=NONE"
check K_REDIR.TXT "the answer read from the file" "^       ENTRY :  REPORT /E05"
check K_REDIR.TXT "the answer's tail" "^TAIL=05 \\[ /E05\\]"
errorlevel K_REDIRE.TXT 5
check K_REDIRK.TXT "no F3 left behind by a prompt read from a file" "^KEY=NONE"

if [ $fail != 0 ]; then
    for f in "$work"/*.TXT; do echo "== $f"; cat "$f"; done
    exit 1
fi
echo "FreeDOS ($memory) whole runs: all checks passed"
