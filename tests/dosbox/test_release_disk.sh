#!/bin/sh
# The release disk: every file read back from the image equals the built
# one, and KESTRANE.COM run from the disk in DOSBox loads a program, with
# the sample option file too: in DOSBox (DOS 5, no CONFIG value) its
# [ALL OTHERS] section applies, and nothing in it makes the run pause.
#   test_release_disk.sh IMAGE DIR PROGRAM_DIR
set -eu
img=$1 dir=$2 progs=$3
out=$(mktemp -d /tmp/kestrane-disk.XXXXXX)
trap 'rm -rf "$out"' EXIT
fail=0
listing=$(mdir -b -i "$img" ::)
for f in KESTRANE.COM KESTRANE.TXT KESTRANE.OPT; do
    echo "$listing" | grep -q "$f" || { echo "missing on the disk: $f"; fail=1; continue; }
    mcopy -n -i "$img" "::$f" "$out/$f"
    cmp "$dir/$f" "$out/$f" || fail=1
done
# The text files are DOS text: every line ends in one CR and its LF.
for f in KESTRANE.TXT KESTRANE.OPT; do
    awk '!/^[^\r]*\r$/ { bad = 1 } END { exit bad }' "$out/$f" || { echo "$f has a line not ended by CR LF alone"; fail=1; }
done
# Run from the floppy, with a child from drive C:.
cp "$progs/REPORT.COM" "$out/"
cp "$img" "$out/DISK.IMG"
"$(dirname "$0")/dosbox.sh" "$out" 'imgmount a C:\DISK.IMG -t floppy' \
    'A:\KESTRANE /R C:\REPORT.COM /E05 > C:\RUN.TXT' 'if errorlevel 5 echo 5 > C:\CODE.TXT' \
    'A:\KESTRANE /@A:\KESTRANE.OPT C:\REPORT.COM /E06 > C:\OPT.TXT'
grep -q -F ":  C:\\REPORT.COM loaded at " "$out/RUN.TXT" 2>/dev/null \
    || { echo "no load report from the disk's KESTRANE:"; cat "$out/RUN.TXT" 2>/dev/null; fail=1; }
grep -q "^EXIT=05" "$out/RUN.TXT" 2>/dev/null && [ -s "$out/CODE.TXT" ] \
    || { echo "the child did not run to its exit code 5"; fail=1; }
grep -q -F "Effective section is [ALL OTHERS]" "$out/OPT.TXT" 2>/dev/null \
    && grep -q -F ":  C:\\REPORT.COM loaded at " "$out/OPT.TXT" && grep -q "^EXIT=06" "$out/OPT.TXT" \
    && ! grep -q -E "(ERROR|WARNING|ADVICE|PAUSE) :" "$out/OPT.TXT" \
    || { echo "the sample option file did not run cleanly:"; cat "$out/OPT.TXT" 2>/dev/null; fail=1; }
[ $fail = 0 ] && echo "release disk holds the built files, and its KESTRANE loads a program, with its sample option file too"
exit $fail
