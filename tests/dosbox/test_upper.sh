#!/bin/sh
# KESTRANE.COM in DOSBox with upper memory: DOSBox links its UMBs only after
# 5803h, so UMBEAT.COM links them and takes most of conventional memory;
# the largest free block is then in upper memory.  FAKESTUB builds the stub
# there and the child lands above A000h; without FAKESTUB no stub.  The
# exit code comes back to DOSBox's shell and free memory is as before.
#   test_upper.sh KESTRANE.COM PROGRAM_DIR
set -eu
here=$(dirname "$0")
. "$here/support.sh"
work_folder upper "$1"
cp "$2/REPORT.COM" "$work/"
# UMBEAT.COM links the UMBs, takes all of the largest conventional block
# but 3FFh paragraphs and stays resident.
nasm -f bin -DLOW=3FFh -o "$work/UMBEAT.COM" "$here/umbhold.asm"

"$here/dosbox.sh" "$work" \
    'UMBEAT' \
    'mem > MEM0.TXT' \
    'KESTRANE /R /S REPORT /E05 > STUB.TXT' \
    'if errorlevel 5 echo 5 > STUB5.TXT' \
    'if errorlevel 6 echo 6 > STUB6.TXT' \
    'mem > MEM1.TXT' \
    'KESTRANE /R REPORT > NOSTUB.TXT' \
    'mem > MEM2.TXT'


check MEM0.TXT "upper memory offered" "free upper memory"
check STUB.TXT "stub report" "^             :  FAKESTUB built at [0-9A-F]{4}"
check STUB.TXT "report line" "^             :  REPORT loaded at [0-9A-F]{4}"
psp=$(value STUB.TXT PSP)
if [ -z "$psp" ] || [ $((0x$psp)) -lt $((0xA000)) ]; then echo "FAIL STUB.TXT: child PSP $psp not in upper memory"; fail=1; fi
check STUB.TXT "registers as DOSBox starts a program" "^AX=0000 BX=0000 CX=00FF DX=$psp SI=0100 DI=FFFE BP=091C"
check STUB.TXT "DS = ES = PSP, started at CS:0100" "^CS=$psp IP=0100 DS=$psp ES=$psp SS=$psp"
check STUB.TXT "the child runs as the current process" "PSP=$psp CUR=$psp"
[ -s "$work/STUB5.TXT" ] && [ ! -s "$work/STUB6.TXT" ] || { echo "FAIL: the shell did not see exit code 5"; fail=1; }
# The stub's 256 bytes stay; DOSBox's mem counts whole KB.
cmp -s "$work/MEM0.TXT" "$work/MEM1.TXT" || { echo "FAIL: free memory differs after the FAKESTUB run"; fail=1; }

if grep -q "FAKESTUB" "$work/NOSTUB.TXT"; then echo "FAIL NOSTUB.TXT: a stub without FAKESTUB"; fail=1; fi
psp=$(value NOSTUB.TXT PSP)
if [ -z "$psp" ] || [ $((0x$psp)) -lt $((0xA000)) ]; then echo "FAIL NOSTUB.TXT: child PSP $psp not in upper memory"; fail=1; fi
cmp -s "$work/MEM1.TXT" "$work/MEM2.TXT" || { echo "FAIL: free memory differs after the plain run"; fail=1; }

if [ $fail != 0 ]; then
    for f in "$work"/*.TXT; do echo "== $f"; cat "$f"; done
    exit 1
fi
echo "DOSBox upper memory: all checks passed"
