#!/bin/sh
# KESTRANE.COM's entry prompt in DOSBox, answered from a file on standard
# input: a name that is not found is asked for again and the answer is
# loaded; an empty answer to the first prompt of a run without arguments
# ends the run with exit code 0FFh.  NOPAUSE keeps the error from waiting
# for a key.
#   test_reentry.sh KESTRANE.COM PROGRAM_DIR
set -eu
here=$(dirname "$0")
. "$here/support.sh"
work_folder reentry "$1"
cp "$2/REPORT.COM" "$work/"
printf 'REPORT /E05\r\n' > "$work/ANSWER.TXT"
printf '\r\n' > "$work/EMPTY.TXT"

"$here/dosbox.sh" "$work" \
    'mem > MEM0.TXT' \
    'KESTRANE /N NOSUCH X < ANSWER.TXT > AGAIN.TXT' \
    'if errorlevel 5 echo 5 > AGAIN5.TXT' \
    'if errorlevel 6 echo 6 > AGAIN6.TXT' \
    'KESTRANE < EMPTY.TXT > EMPTY.OUT' \
    'if errorlevel 255 echo 255 > EMPTY255.TXT' \
    'mem > MEM1.TXT'

check AGAIN.TXT "not found" "^       ERROR :  Exec of NOSUCH failed"
check AGAIN.TXT "asked again" "^             :  Invalid program specification, please re-enter"
check AGAIN.TXT "the answer read" "^       ENTRY :  REPORT /E05"
check AGAIN.TXT "the answer loaded" "^             :  REPORT loaded at [0-9A-F]{4}"
check AGAIN.TXT "the child's tail" "^TAIL=05 \\[ /E05\\]"
[ -s "$work/AGAIN5.TXT" ] && [ ! -s "$work/AGAIN6.TXT" ] || { echo "FAIL: the shell did not see exit code 5"; fail=1; }
check EMPTY.OUT "banner" "^KESTRANE.COM :  Ver. 1.0, "
check EMPTY.OUT "only the entry line" "^       ENTRY :  "
if grep -q "ERROR\|re-enter" "$work/EMPTY.OUT"; then echo "FAIL EMPTY.OUT: more than the entry line"; fail=1; fi
[ -s "$work/EMPTY255.TXT" ] || { echo "FAIL: an empty answer did not end with 0FFh"; fail=1; }
cmp -s "$work/MEM0.TXT" "$work/MEM1.TXT" || { echo "FAIL: free memory differs after the runs"; fail=1; }

if [ $fail != 0 ]; then
    for f in "$work"/*.TXT "$work"/*.OUT; do echo "== $f"; cat "$f"; done
    exit 1
fi
echo "DOSBox entry prompt: all checks passed"
