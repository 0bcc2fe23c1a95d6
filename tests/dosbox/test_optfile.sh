#!/bin/sh
# KESTRANE.COM in DOSBox with option files: one divided into sections,
# where the CONFIG value chooses which lines apply, as seen by a child that
# prints its command tail, and by the REPORT line of the load; one with LF
# line ends; one with control characters in an invalid option; and the
# devices NUL and CON named as option files.
set -eu
here=$(dirname "$0")
. "$here/support.sh"
work_folder optfile "$1"
# TAIL.COM: writes its command tail to standard output, then exits.
assemble TAIL.COM <<'EOF'
        mov ah, 40h
        mov bx, 1
        xor cx, cx
        mov cl, [80h]
        mov dx, 81h
        int 21h
        mov ax, 4C00h
        int 21h
EOF
printf '; the fallback before the section of the configuration applies\r\n[ALL OTHERS]\r\nNOAUTOEXEC\r\n[Net]\r\nREPORT\r\n[ALL OTHERS]\r\nREPORT-\r\n' \
    > "$work/OPTS.TXT"
printf 'NOPAUSE\nNOAUTOEXEC\n\nX\n' > "$work/LF.OPT"
printf 'NOPAUSE\r\nX\033[2J\007\r\n' > "$work/CTRL.OPT"
# The devices come last: a reader that does not stop at their size reads
# on until DOSBox is stopped, and the runs after it would be lost.
"$here/dosbox.sh" "$work" \
    'KESTRANE /@LF.OPT TAIL four > LF.TXT' \
    'KESTRANE /@CTRL.OPT TAIL five > CTRL.TXT' \
    'ver set 6 22' \
    'set CONFIG=net' \
    'KESTRANE /@OPTS.TXT TAIL one > NET.TXT' \
    'set CONFIG=OTHER' \
    'KESTRANE /@OPTS.TXT TAIL two > OTHER.TXT' \
    'set CONFIG=NET' \
    'KESTRANE /@OPTS.TXT TAIL three > UPPER.TXT' \
    'KESTRANE /R /@NUL TAIL six > DEVNUL.TXT' \
    'KESTRANE /R /@CON TAIL seven > DEVCON.TXT'
seen() {  # seen FILE WHAT PATTERN COUNT: COUNT lines of FILE hold PATTERN
    n=$(tr -d '\r' < "$work/$1" 2>/dev/null | grep -c -- "$3" || true)
    if [ "$n" != "$4" ]; then
        echo "$1: $2 (\"$3\" seen $n times, expected $4); output was:"
        head -c 2000 "$work/$1" 2>/dev/null || echo "(none)"
        fail=1
    fi
}
# CONFIG=net matches [Net] in any case; the fallback before it applies,
# the one after it does not.
seen NET.TXT "fallback before the section not applied" '^ /D one$' 1
seen NET.TXT "section not applied or fallback after it applied" ' loaded at ' 1
# No section matches OTHER: both fallbacks apply, the second clears REPORT.
seen OTHER.TXT "fallback not applied" '^ /D two$' 1
seen OTHER.TXT "second fallback not applied" ' loaded at ' 0
# CONFIG=NET in upper case matches only an upper-case header.
seen UPPER.TXT "fallback not applied" '^ /D three$' 1
seen UPPER.TXT "upper-case value matched a mixed-case header" ' loaded at ' 0
# LF line ends: every line applies, and X is reported on its own line.
seen LF.TXT "second LF line not applied" '^ /D four$' 1
seen LF.TXT "line numbers wrong with LF line ends" 'Unknown option on line #4$' 1
# Control characters reach the console only as "?".
seen CTRL.TXT "control characters not shown as ?" '{X?\[2J?} is invalid' 1
if tr -d -c '\033' < "$work/CTRL.TXT" | grep -q .; then
    echo "CTRL.TXT: an escape character reached the output"
    fail=1
fi
seen CTRL.TXT "the run did not go on" 'five$' 1
# A device measures 0 bytes: nothing is read from it, and the run goes on.
seen DEVNUL.TXT "NUL not taken as an empty option file" 'Processing option file NUL $' 1
seen DEVNUL.TXT "bytes read from NUL" 'Line length overflow' 0
seen DEVNUL.TXT "the run did not go on" 'six$' 1
seen DEVCON.TXT "CON not taken as an empty option file" 'Processing option file CON $' 1
seen DEVCON.TXT "the run did not go on" 'seven$' 1
[ $fail = 0 ] && echo "sections chosen by CONFIG; LF line ends, control characters and devices handled"
exit $fail
