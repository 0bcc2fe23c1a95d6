#!/bin/sh
# KESTRANE.COM as FreeDOS's command interpreter: SHELL=KESTRANE.COM with
# FreeCOM and its arguments.  Two boots with the same drive: one where the
# kernel starts FreeCOM, one where it starts KESTRANE, which loads FreeCOM.
# In both FreeCOM runs the same AUTOEXEC.BAT; what it shows must agree:
# the start of a program it runs (REPORT), the exit code, the previous-PSP
# pointer, MEM's lists of programs and of free blocks, and the environment
# (DUMPENV).  KESTRANE's own lines are read from the screen (SCREEN.COM),
# where they stay above FreeCOM's banner.
#   test_shell.sh KESTRANE.COM PROGRAM_DIR REALPROGS_DIR MEMORY
set -eu
here=$(dirname "$0")
. "$here/../dosbox/support.sh"
memory=$4
work_folder freedos-shell "$1"
drive=$work
trap 'rm -rf "$drive"' EXIT
mkdir "$drive/A" "$drive/B"
for d in A B; do
    cp "$1" "$drive/$d/KESTRANE.COM"
    cp "$2/REPORT.COM" "$3/MEM.EXE" "$3/DUMPENV.COM" "$drive/$d/"
    nasm -f bin -o "$drive/$d/SCREEN.COM" "$here/screen.asm"
    nasm -f bin -o "$drive/$d/PSP38.COM" "$here/psp38.asm"
done
set -- "$memory" \
    'SCREEN > SCREEN.TXT' \
    'REPORT /E03 > REPORT.TXT' \
    'echo %ERRORLEVEL% > REPORTE.TXT' \
    'PSP38 > PSP38.TXT' \
    'MEM /C > MEMC.TXT' \
    'MEM /F > MEMF.TXT' \
    'DUMPENV > DUMPENV.TXT'
"$here/freedos.sh" "$drive/A" "$@"
FREEDOS_SHELL='C:\KESTRANE.COM /R C:\FDOS\COMMAND.COM C:\FDOS /E:1024 /P=C:\AUTOEXEC.BAT' \
    "$here/freedos.sh" "$drive/B" "$@"

# KESTRANE's lines at boot: the banner and the REPORT line, no ERROR.
work=$drive/B
check SCREEN.TXT "the banner at boot" "^KESTRANE.COM :  "
check SCREEN.TXT "FreeCOM loaded" "^             :  C:.FDOS.COMMAND.COM loaded at [0-9A-F]{4}"
absent SCREEN.TXT "no error at boot" "ERROR|WARNING"
seg=$(sed -n 's/.*COMMAND.COM loaded at \([0-9A-F]*\).*/\1/p' "$work/SCREEN.TXT")
check REPORT.TXT "FreeCOM, where KESTRANE loaded it, is the program's parent" "PARENT=$seg "
check REPORTE.TXT "FreeCOM has the exit code" "^3 ?.?$"
# What FreeCOM shows, the same whoever started it.
for f in REPORT.TXT REPORTE.TXT PSP38.TXT MEMC.TXT MEMF.TXT DUMPENV.TXT; do
    [ -s "$drive/A/$f" ] || { echo "FAIL $f: nothing from the boot where the kernel starts FreeCOM"; fail=1; continue; }
    cmp -s "$drive/A/$f" "$drive/B/$f" ||
        { echo "FAIL $f: differs when KESTRANE starts FreeCOM"; diff -a "$drive/A/$f" "$drive/B/$f" || true; fail=1; }
done

if [ $fail != 0 ]; then
    for f in "$drive"/B/*.TXT; do echo "== $f"; cat "$f"; done
    exit 1
fi
echo "FreeDOS ($memory) KESTRANE as the command interpreter: all checks passed"
