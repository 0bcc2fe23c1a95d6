#!/bin/sh
# Real DOS programs (tests/realprogs) started by DOSBox's shell and through
# KESTRANE /N must not be told apart: every scenario of
# tests/realprogs/scenarios.txt, and the start checks below, runs on a fresh
# drive C: twice, once as typed at the shell and once with "KESTRANE /N "
# in front.  The two runs must give the same standard output byte for byte,
# the same exit code, the same files on the drive, and the same MCB chain
# after each step.
#
# The start checks (not real programs, so not in the shared table): REPORT
# and REPORTX (machine/progs) print the registers they start with, their PSP
# fields, tail, FCBs, environment and MCB; with good drives, and with a bad
# drive letter (Q:, which DOSBox lacks) in the first, the second and both
# arguments, where DOS flags the bad drive in AL and AH (DOSBox's shell
# starts every program with AX = 0000).
#
# All runs of one kind share one DOSBox boot, in table order, each scenario
# on its own drive (Z:, mount -u c, mount c DIR), from a batch file on D:
# (the autoexec is too small for them): both boots go through the same
# steps, so they start each step with the same memory.  After each step
# RC.COM writes NAME.Rk (the exit code) and CHAIN /U NAME.Mk (the chain,
# upper memory linked in for the walk: what a run leaves there counts too).
# A step that does not end stops its boot (dosbox.sh's time limit); it is
# reported as hung and a new boot goes on with the next scenario.
#
# The child loads where the shell would load it, so even the segments that
# the programs print agree and are compared.  Two normalisations (norm= in
# the compare field, see norm() below), both runs alike:
#   w0       REPORTX's W0, the word at SS:SP of an .EXE: its stack lies in
#            the extra paragraphs past the load module, which DOS does not
#            fill, so the word is what the memory held before (DOSBox's
#            leftovers in one run, KESTRANE's own in the other), nothing DOS
#            or KESTRANE gives.
#   envname  CHAIN's start check: the name DOSBox gives the child's
#            environment copy after the process current at the EXEC (any
#            loader's name: DEBUG's under DEBUG).
#   test_realprogs.sh KESTRANE.COM PROGRAM_DIR  (DOSBOX_UMB=true|false: one layout)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# Two memory layouts, one after the other: DOSBox's own, with upper memory
# (where KESTRANE's copy waits while the program runs), and conventional
# memory only (DOSBOX_UMB=false, see dosbox.sh).
if [ -z "${DOSBOX_UMB:-}" ]; then
    status=0
    for umb in true false; do
        echo "== umb=$umb"
        DOSBOX_UMB=$umb sh "$0" "$@" || status=1
    done
    exit $status
fi
real=$here/../realprogs
. "$here/support.sh"
work_folder realprogs "$1"
progs=$2
nasm -f bin -o "$work/CHAIN.COM" "$real/chain.asm"
nasm -f bin -o "$work/TYPEKEYS.COM" "$real/typekeys.asm"
# RC.COM prints how the program before it ended (INT 21h 4Dh): "EXIT=hh
# TYPE=hh", the exit code and the way it ended.  DOSBox keeps the one value
# that "if errorlevel" reads and 4Dh returns; RC ends with code 0.  (A ladder
# of "if errorlevel N echo N > FILE" cannot write it: DOSBox opens FILE for
# each line, also when the condition fails.)
assemble RC.COM <<'EOF'
        org 100h
        mov ah, 4Dh
        int 21h
        mov di, text + 5
        call hex2
        mov al, ah
        mov di, text + 13
        call hex2
        mov dx, text
        mov ah, 09h
        int 21h
        mov ax, 4C00h
        int 21h
hex2:   push ax                 ; AL as two hex digits at DI
        mov cl, 4
        shr al, cl
        call .digit
        pop ax
        and al, 0Fh
.digit: add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '9' - 1
.put:   mov [di], al
        inc di
        ret
text:   db 'EXIT=.. TYPE=..', 13, 10, '$'
EOF
# The start checks: REPORT and REPORTX as above; CHAIN as the program, the
# chain as the program finds it at its start.
starts="REPOK	-	-	REPORT C:X Y	out rc tree mcb
REPOKD	-	-	REPORT D:X C:Y	out rc tree mcb
REPQX	-	-	REPORT Q:X	out rc tree mcb
REPXQY	-	-	REPORT X Q:Y	out rc tree mcb
REPQQ	-	-	REPORT Q:X Q:Y /E05	out rc tree mcb
REPXQX	-	-	REPORTX Q:X	out rc tree mcb norm=w0
REPXXQ	-	-	REPORTX A:X Q:Y	out rc tree mcb norm=w0
CHAIN	-	-	CHAIN /U	out rc tree mcb norm=envname"
# The steps: the shared table, then the start checks.
tab=$(printf '\t')
{
    grep -v -e '^#' -e '^$' "$real/scenarios.txt"
    printf '%s\n' "$starts"
} > "$work/steps.tsv"
names=$(cut -f1 "$work/steps.tsv" | uniq)

# A fresh drive for each scenario and kind: the programs, KESTRANE.COM, the
# chain dumper and the scenario's input files, all of one date.
for kind in D K; do
    for name in $names; do
        d=$work/$kind/$name
        mkdir -p "$d"
        cp "$real"/*.EXE "$real"/*.COM "$progs/REPORT.COM" "$progs/REPORTX.EXE" \
           "$work/KESTRANE.COM" "$work/CHAIN.COM" "$work/RC.COM" "$work/TYPEKEYS.COM" "$d/"
        files=$(awk -F"$tab" -v n="$name" '$1 == n { print $2; exit }' "$work/steps.tsv")
        for f in $files; do [ "$f" = - ] || cp -r "$real/files/$f" "$d/"; done
        find "$d" -exec touch -d '2020-06-01 12:00:00' {} +
    done
done

# script KIND FIRST: the batch file that runs the scenarios from number
# FIRST on, each on its own drive C: (DOSBox's autoexec is too small for
# them); it lies on D:, the kind's folder, and writes END.TXT there last.
script() {
    awk -F"$tab" -v kind="$1" -v first="$2" -v base="$work/$1" '
        $1 != prev { n++; k = 0; prev = $1
                     if (n >= first) { print "z:"; print "mount -u c"
                                       printf "mount c \"%s/%s\"\n", base, $1; print "c:" } }
        n < first { next }
        { k++
          cmd = $4
          if (kind == "K") cmd = "KESTRANE /N " cmd
          m = split($3, input, " ")
          for (i = 1; i <= m; i++)
              if (input[i] ~ /^keys:/) print "\\TYPEKEYS " substr(input[i], 6)
              else if (input[i] != "-") cmd = cmd " < " input[i]
          if (index($4, ">") == 0) cmd = cmd " > " $1 "." k
          print cmd
          printf "\\RC > \\%s.R%d\n", $1, k
          printf "\\CHAIN /U > \\%s.M%d\n", $1, k }
        END { print "echo end > D:\\END.TXT" }' "$work/steps.tsv" | sed 's/$/\r/'
}
# boot KIND: all its scenarios, a new boot after each one that hangs; after
# three hung ones the rest is not run (each costs dosbox.sh's time limit).
total=$(printf '%s\n' $names | wc -l)
boot() {
    kind=$1 first=1
    while [ $first -le $total ]; do
        script "$kind" $first > "$work/$kind/RUN.BAT"
        "$here/dosbox.sh" "$work/$kind" "mount d \"$work/$kind\"" 'call D:\RUN.BAT'
        mv "$work/$kind/.dosbox.log" "$work/$kind/dosbox.$first.log"
        [ ! -e "$work/$kind/END.TXT" ] || return 0
        # The first scenario from FIRST on whose last step left no exit code.
        i=0
        for name in $names; do
            i=$((i + 1))
            [ $i -ge $first ] || continue
            last=$(awk -F"$tab" -v n="$name" '$1 == n { k++ } END { print k }' "$work/steps.tsv")
            if [ ! -e "$work/$kind/$name/$name.R$last" ]; then
                echo "$name" >> "$work/$kind/HUNG.TXT"
                break
            fi
        done
        first=$((i + 1))
        [ "$(wc -l < "$work/$kind/HUNG.TXT")" -lt 3 ] || { echo $first > "$work/$kind/NOTRUN.TXT"; return 0; }
    done
}
boot D &
boot K
wait

# The shell's runs did what the scenarios are about (else a comparison
# could agree on nothing): every step left an exit code, CHOICE took the
# key from its standard input, the archives and copies are whole.
for name in $names; do
    n=$(awk -F"$tab" -v n="$name" '$1 == n { k++ } END { print k }' "$work/steps.tsv") s=1
    while [ $s -le $n ]; do
        grep -q -E '^EXIT=[0-9A-F]{2} TYPE=00' "$work/D/$name/$name.R$s" 2>/dev/null ||
            { echo "FAIL $name step $s: no exit code from the shell's run"; fail=1; }
        s=$((s + 1))
    done
done
check D/CHOICE/CHOICE.R1 "CHOICE took Q, the third key" '^EXIT=03 '
check D/CHOICEK/CHOICEK.R1 "CHOICE took the Y typed ahead" '^EXIT=01 '
check D/MORELONG/MORELONG.1 "MORE paged and went on at the keys" '^line 60'
check D/CHOICEN/CHOICEN.R1 "CHOICE took N, the second key" '^EXIT=02 '
check D/SORTR/SORTR.1 "SORT /R put the last line first" '^watermelon'
gzip -dc < "$work/D/GZIP/F.GZ" 2>/dev/null | cmp -s - "$real/files/IN.TXT" ||
    { echo "FAIL GZIP: F.GZ of the shell's run is not IN.TXT compressed"; fail=1; }
cmp -s "$work/D/GZIP/GZIP.2" "$real/files/IN.TXT" ||
    { echo "FAIL GZIP: GZIP -dc did not give IN.TXT back"; fail=1; }
cmp -s "$work/D/GZIPD/F" "$real/files/IN.TXT" ||
    { echo "FAIL GZIPD: GZIP -d did not give IN.TXT back"; fail=1; }
cmp -s "$work/D/XCOPY/DEST/DEEP/C.DAT" "$real/files/SUB/DEEP/C.DAT" ||
    { echo "FAIL XCOPY: the shell's run did not copy the tree"; fail=1; }
check D/DEBUG/DEBUG.2 "DEBUG ran the program it wrote" '^Hi there'
check D/TAR/TAR.2 "TAR archived the tree" 'Total 3 file'
check D/DUMPENV/DUMPENV.1 "DUMPENV found its name in its MCB" '^PSP of DUMPENV '
check D/MEMC/MEMC.1 "the FreeDOS MEM ran, with /C" '^Modules using memory below 1 MB'

# Compare each scenario's two runs.
same=0 differ=0 rsame=0 rtotal=0
before=same  # the two chains after the step before, in table order
norm() {  # norm NAME FILE: FILE with the normalisation NAME applied
    case $1 in
        w0) sed 's/ W0=[0-9A-F]\{4\}/ W0=..../' "$2" ;;
        # DOSBox names every block it allocates after the process current
        # then: the child's environment copy, which its EXEC makes while
        # KESTRANE's copy is the current process, is named KESTRANE (the
        # shell's is nameless).  Only such a name is read as none; a block
        # of KESTRANE's left behind would still show by its owner and size.
        envname) sed 's/ KESTRANE 4B45535452414E45\r$/ ........ 0000000000000000\r/' "$2" ;;
        *) echo "unknown normalisation $1" >&2; exit 2 ;;
    esac
}
show() {  # show FILE1 FILE2: where two outputs differ, as text and bytes
    diff "$1" "$2" | head -n 20 | cat -A | sed 's/^/      /'
    cmp -l "$1" "$2" 2>&1 | head -n 8 | sed 's/^/      bytes: /'
}
for name in $names; do
    d=$work/D/$name k=$work/K/$name why=
    number=$((${number:-0} + 1))
    for kind in D K; do
        if grep -qx "$name" "$work/$kind/HUNG.TXT" 2>/dev/null; then why="$why hung-$kind"; fi
        if [ -e "$work/$kind/NOTRUN.TXT" ] && [ $number -ge "$(cat "$work/$kind/NOTRUN.TXT")" ]; then
            why="$why not-run-$kind"
        fi
    done
    steps=$(awk -F"$tab" -v n="$name" '$1 == n { k++ } END { print k }' "$work/steps.tsv")
    s=1
    while [ $s -le $steps ]; do
        line=$(awk -F"$tab" -v n="$name" -v s=$s '$1 == n && ++k == s' "$work/steps.tsv")
        cmd=$(echo "$line" | cut -f4)
        for n in $(echo "$line" | cut -f5 | tr ' ' '\n' | sed -n 's/^norm=//p'); do
            for f in "$d/$name.$s" "$k/$name.$s"; do
                [ ! -e "$f" ] || { norm "$n" "$f" > "$f.n"; mv "$f.n" "$f"; }
            done
        done
        for f in "$name.$s" "$name.R$s" "$name.M$s"; do
            case $f in
                *.R*) what="exit code" ;;
                *.M*) what="MCB chain after" ;;
                *) what="standard output" ;;
            esac
            if [ -e "$d/$f" ] || [ -e "$k/$f" ]; then
                if ! cmp -s "$d/$f" "$k/$f"; then
                    why="$why $f"
                    case $f in
                        *.M*) [ $before = same ] || what="$what (they differed before it)" ;;
                    esac
                    echo "DIFF $name step $s ($cmd): $what, shell < > KESTRANE"
                    show "$d/$f" "$k/$f"
                fi
            fi
        done
        if cmp -s "$d/$name.M$s" "$k/$name.M$s"; then before=same; else before=differ; fi
        s=$((s + 1))
    done
    # The other files of the drive.
    others=$(diff -rq "$d" "$k" 2>&1 | grep -v -E "[/ ]$name\\.(R|M)?[0-9]+( |\$)" || true)
    if [ -n "$others" ]; then
        why="$why files"
        echo "DIFF $name: files on the drive"
        echo "$others" | sed 's/^/      /'
    fi
    # The real programs' count leaves out the start checks.
    if ! printf '%s\n' "$starts" | cut -f1 | grep -qx "$name"; then
        rtotal=$((rtotal + 1))
        [ -n "$why" ] || rsame=$((rsame + 1))
    fi
    if [ -z "$why" ]; then
        same=$((same + 1))
        echo "SAME $name"
    else
        differ=$((differ + 1))
        echo "FAIL $name:$why"
        fail=1
    fi
done
# REALPROGS_KEEP=DIR keeps both runs' drives in DIR/umb-true and DIR/umb-false.
if [ -n "${REALPROGS_KEEP:-}" ]; then
    mkdir -p "$REALPROGS_KEEP"
    rm -rf "$REALPROGS_KEEP/umb-$DOSBOX_UMB"
    cp -r "$work" "$REALPROGS_KEEP/umb-$DOSBOX_UMB"
fi
echo "DOSBox, umb=$DOSBOX_UMB: $total scenarios, $same the same through KESTRANE /N, $differ not;" \
     "of the real programs' $rtotal, $rsame the same"
exit $fail
