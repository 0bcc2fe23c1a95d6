#!/bin/sh
# KESTRANE.COM in DOSBox with an option file divided into sections: the
# CONFIG value chooses which lines apply, as seen by a child that prints
# its command tail, and by the REPORT line of the load.
set -eu
here=$(dirname "$0")
work=$(mktemp -d /tmp/kestrane-optfile.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/KESTRANE.COM"
# TAIL.COM: write the command tail to standard output, then exit.
#   mov ah,40h / mov bx,1 / xor cx,cx / mov cl,[80h] / mov dx,81h / int 21h
#   mov ax,4C00h / int 21h
printf '\264\100\273\001\000\061\311\212\016\200\000\272\201\000\315\041\270\000\114\315\041' \
    > "$work/TAIL.COM"
printf '; the fallback before the section of the configuration applies\r\n[ALL OTHERS]\r\nNOAUTOEXEC\r\n[Net]\r\nREPORT\r\n[ALL OTHERS]\r\nREPORT-\r\n' \
    > "$work/OPTS.TXT"
"$here/dosbox.sh" "$work" \
    'ver set 6 22' \
    'set CONFIG=net' \
    'KESTRANE /@OPTS.TXT TAIL one > NET.TXT' \
    'set CONFIG=OTHER' \
    'KESTRANE /@OPTS.TXT TAIL two > OTHER.TXT' \
    'set CONFIG=NET' \
    'KESTRANE /@OPTS.TXT TAIL three > UPPER.TXT'
fail=0
check() {  # file, what, grep pattern, expected count
    n=$(tr -d '\r' < "$work/$1" 2>/dev/null | grep -c -- "$3" || true)
    if [ "$n" != "$4" ]; then
        echo "$1: $2 (\"$3\" seen $n times, expected $4); output was:"
        cat "$work/$1" 2>/dev/null || echo "(none)"
        fail=1
    fi
}
# CONFIG=net matches [Net] in any case; the fallback before it applies,
# the one after it does not.
check NET.TXT "fallback before the section not applied" '^/D one$' 1
check NET.TXT "section not applied or fallback after it applied" ' loaded at ' 1
# No section matches OTHER: both fallbacks apply, the second clears REPORT.
check OTHER.TXT "fallback not applied" '^/D two$' 1
check OTHER.TXT "second fallback not applied" ' loaded at ' 0
# CONFIG=NET in upper case matches only an upper-case header.
check UPPER.TXT "fallback not applied" '^/D three$' 1
check UPPER.TXT "upper-case value matched a mixed-case header" ' loaded at ' 0
[ $fail = 0 ] && echo "sections chosen by CONFIG"
exit $fail
