#!/bin/sh
# KESTRANE.COM in DOSBox with files that are not programs, a load that fails
# for want of memory, and the entry prompt answered by typed keys and from a
# redirected standard input.
# - A batch file, an empty file and a truncated .EXE are refused with an
#   ERROR that names the file and the reason, then the prompt; the answer
#   loads.  Each file holds code that would end the run with 77h, had it
#   been run.  Two empty answers end the run with 0FFh.
# - An .EXE that asks for more memory than there is: "Not enough memory",
#   exit code 0FEh.
# - Typed at the prompt: DOSBox's line input has no template editing, so
#   the F3 that KESTRANE stuffs arrives in the line as 00h 3Dh in front of
#   the typed name (KEYS /T types the name after it); the name loads.
# - Answered from a file: the answer loads and no key is left in the BIOS
#   buffer for the next program (KEYS reports one; the first run shows that
#   a key left there does reach it).
#   test_rough_edges.sh KESTRANE.COM PROGRAM_DIR
set -eu
here=$(dirname "$0")
. "$here/support.sh"
work_folder rough "$1"
cp "$2/REPORT.COM" "$2/KEYS.COM" "$work/"

# The code each file holds: it would end the run with 77h.
exit77='mov ax, 4C77h
        int 21h'
exe() {  # exe FILE PAGES LAST EXTRA: exit77 behind an MZ header of two
         # paragraphs for PAGES pages, the last of LAST bytes, EXTRA paragraphs
         # needed beyond the load module, CS:IP 0:0, SS:SP 0:100h
    assemble "$1" <<EOF
        db 'MZ'
        dw $3, $2, 0, 2, $4, $4, 0, 100h, 0, 0, 0, 1Ch
        times 20h - (\$ - \$\$) db 0
        $exit77
EOF
}
echo "$exit77" | assemble T.BAT
: > "$work/ZERO.COM"
# 549 bytes in the header's pages; the file ends after the code.
exe TRUNC.EXE 2 25h 10h
# F000h paragraphs needed beyond the load module (960 KB).
exe BIG.EXE 1 25h 0F000h
printf 'REPORT /E05\r\n' > "$work/ANSWER.TXT"
# DOSBox's line input keeps the LF of a CR LF for the next line: the two
# answers end in a CR alone.
printf '\r\r' > "$work/EMPTIES.TXT"

# exits NAME CODE: lines that leave NAMECODE.TXT when the exit code is at
# least CODE, and NAMEX.TXT when it is above it (NAME: 5 letters at most).
exits() {
    echo "if errorlevel $2 echo y > $1$2.TXT"
    [ "$2" = 255 ] || echo "if errorlevel $(($2 + 1)) echo y > ${1}X.TXT"
}
set -- \
    'mem > MEM0.TXT' \
    'KEYS /F' \
    'KEYS > LEFT.TXT' \
    'KESTRANE /N T.BAT < ANSWER.TXT > BAT.TXT' "$(exits BAT 5)" \
    'KESTRANE /N ZERO.COM < ANSWER.TXT > ZERO.TXT' "$(exits ZERO 5)" \
    'KESTRANE /N TRUNC.EXE < ANSWER.TXT > TRUNC.TXT' "$(exits TRUNC 5)" \
    'KESTRANE /N t.Bat < EMPTIES.TXT > TWICE.TXT' "$(exits TWICE 255)" \
    'KESTRANE /N BIG.EXE > BIG.TXT' "$(exits BIG 254)" \
    'KEYS /T REPORT /E05 > TYPED.TXT' "$(exits TYPED 5)" \
    'KEYS > TYPEDKEY.TXT' \
    'KESTRANE < ANSWER.TXT > REDIR.TXT' "$(exits REDIR 5)" \
    'KEYS > REDIRKEY.TXT' \
    'mem > MEM1.TXT'
# Each `exits` gave two lines in one argument: DOSBox takes them as two.
"$here/dosbox.sh" "$work" "$@"

code() {  # code NAME CODE: the run ended with exit code CODE
    if [ ! -s "$work/$1$2.TXT" ] || [ -s "$work/${1}X.TXT" ]; then
        echo "FAIL $1: the shell did not see exit code $2"
        fail=1
    fi
}
ERR='^       ERROR :  '
REENTER='^             :  Invalid program specification, please re-enter'

check LEFT.TXT "a key left in the buffer reaches the next program" "^KEY=3D00"

for run in BAT:'T.BAT: a batch file' \
           ZERO:'C:\\ZERO.COM: an empty file' \
           TRUNC:'C:\\TRUNC.EXE: shorter than its EXE header says'; do
    name=${run%%:*} says=${run#*:}
    check $name.TXT "refused, with the reason" "${ERR}Cannot load $says"
    check $name.TXT "asked again" "$REENTER"
    check $name.TXT "the answer loaded" "^             :  REPORT loaded at [0-9A-F]{4}"
    check $name.TXT "the answer's tail" "^TAIL=05 \\[ /E05\\]"
    code $name 5
    [ "$(grep -c '^KESTRANE.COM :' "$work/$name.TXT")" = 1 ] || { echo "FAIL $name.TXT: not one banner"; fail=1; }
done

check TWICE.TXT "refused whatever the case" "${ERR}Cannot load t.Bat: a batch file"
[ "$(grep -c "$REENTER" "$work/TWICE.TXT")" = 2 ] || { echo "FAIL TWICE.TXT: not asked twice"; fail=1; }
absent TWICE.TXT "nothing loaded" "loaded at"
code TWICE 255

check BIG.TXT "out of memory" "${ERR}Not enough memory for BIG.EXE"
absent BIG.TXT "no prompt after a failed load" "re-enter"
code BIG 254

check TYPED.TXT "the typed name loaded" "^PATH=C:\\\\REPORT.COM"
check TYPED.TXT "the typed tail" "^TAIL=05 \\[ /E05\\]"
absent TYPED.TXT "the F3 left out of the name" "ERROR"
code TYPED 5
check TYPEDKEY.TXT "no key left after the typed answer" "^KEY=NONE"

check REDIR.TXT "the answer read from the file" "^       ENTRY :  REPORT /E05"
check REDIR.TXT "the answer loaded" "^PATH=C:\\\\REPORT.COM"
check REDIR.TXT "the answer's tail" "^TAIL=05 \\[ /E05\\]"
code REDIR 5
check REDIRKEY.TXT "no F3 left behind by a prompt read from a file" "^KEY=NONE"

cmp -s "$work/MEM0.TXT" "$work/MEM1.TXT" || { echo "FAIL: free memory differs after the runs"; fail=1; }

if [ $fail != 0 ]; then
    for f in "$work"/*.TXT; do echo "== $f"; cat "$f"; done
    exit 1
fi
echo "DOSBox rough edges: all checks passed"
