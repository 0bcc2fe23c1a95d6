#!/bin/sh
# Whole runs of KESTRANE.COM in DOSBox with the machine's REPORT programs
# as children: what the child was started with, the exit code back at
# DOSBox's shell, PATH search, NOAUTOEXEC, ZEROENV below DOS 6 and at 6,
# ENVLOW, an .EXE child, and the free memory before and after.
#   test_runs.sh KESTRANE.COM PROGRAM_DIR
set -eu
here=$(dirname "$0")
. "$here/support.sh"
work_folder runs "$1"
cp "$2/REPORT.COM" "$2/REPORTX.EXE" "$work/"
mkdir "$work/BIN"
cp "$2/REPORT.COM" "$work/BIN/TOOL.COM"

"$here/dosbox.sh" "$work" \
    'mem > MEM0.TXT' \
    'KESTRANE /R REPORT A:FILE.TXT  B:X /E07 > COM.TXT' \
    'if errorlevel 7 echo 7 > COM7.TXT' \
    'if errorlevel 8 echo 8 > COM8.TXT' \
    'mem > MEM1.TXT' \
    'KESTRANE /R /D REPORTX hi > EXE.TXT' \
    'set PATH=C:\BIN' \
    'KESTRANE /R TOOL > PATH.TXT' \
    'ver set 5 0' \
    'KESTRANE /R /Z REPORT > ZERO5.TXT' \
    'KESTRANE /R /E REPORT > ENVLOW.TXT' \
    'ver set 6 22' \
    'KESTRANE /R /Z REPORT > ZERO6.TXT'


# A .COM child, loaded and started with the registers KESTRANE promises.
check COM.TXT "report line" "^             :  REPORT loaded at [0-9A-F]{4}"
psp=$(value COM.TXT PSP)
check COM.TXT "registers as DOSBox starts a program" "^AX=0000 BX=0000 CX=00FF DX=$psp SI=0100 DI=FFFE BP=091C SP=FFFE"
check COM.TXT "DS = ES = PSP, started at CS:0100" "^CS=$psp IP=0100 DS=$psp ES=$psp SS=$psp FL=...2"
check COM.TXT "report names the PSP" "loaded at $psp"
check COM.TXT "child is the current process" "PSP=$psp CUR=$psp"
check COM.TXT "the tail as the shell gives it: its blank, then the arguments as typed" "^TAIL=15 \\[ A:FILE.TXT  B:X /E07\\]"
[ -s "$work/COM7.TXT" ] && [ ! -s "$work/COM8.TXT" ] || { echo "FAIL: the shell did not see exit code 7"; fail=1; }
cmp -s "$work/MEM0.TXT" "$work/MEM1.TXT" || { echo "FAIL: free memory differs after the run"; fail=1; }

# An MZ child with relocations and its own stack; NOAUTOEXEC.
check EXE.TXT "relocations applied" "^RELOC=[0-9A-F]{4} DATA=\\[REPORTX data\\]"
psp=$(value EXE.TXT PSP)
check EXE.TXT "registers as DOSBox starts a program, header SP" "^AX=0000 BX=0000 CX=00FF DX=$psp SI=0000 DI=0200 BP=091C SP=0200"
check EXE.TXT "DS = ES = PSP" "DS=$psp ES=$psp"
check EXE.TXT "/D after the blank, in front of the tail" "^TAIL=06 \\[ /D hi\\]"

# PATH search.
check PATH.TXT "found along PATH" "^PATH=C:\\\\BIN\\\\TOOL.COM"
check PATH.TXT "report names the name as typed" "^             :  TOOL loaded at "

# ZEROENV below DOS 6 drops the environment's strings; at 6 it does nothing.
if grep -q "^ENV=" "$work/ZERO5.TXT"; then echo "FAIL ZERO5.TXT: environment strings under DOS 5 with ZEROENV"; fail=1; fi
check ZERO5.TXT "still loaded" "loaded at "
check ZERO6.TXT "environment kept at DOS 6" "^ENV=PATH=C:\\\\BIN"

# ENVLOW: the child's environment copy lies below its PSP.
env=$(value ENVLOW.TXT ENV) psp=$(value ENVLOW.TXT PSP)
if [ -z "$env" ] || [ $((0x$env)) -ge $((0x$psp)) ]; then echo "FAIL ENVLOW.TXT: environment $env not below PSP $psp"; fail=1; fi

if [ $fail != 0 ]; then
    for f in "$work"/*.TXT; do echo "== $f"; cat "$f"; done
    exit 1
fi
echo "DOSBox runs: all checks passed"
