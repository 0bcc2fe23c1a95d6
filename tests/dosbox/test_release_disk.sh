#!/bin/sh
# The release disk: every file read back from the image equals the built
# one.
#   test_release_disk.sh IMAGE DIR
set -eu
img=$1 dir=$2
out=$(mktemp -d /tmp/kestrane-disk.XXXXXX)
trap 'rm -rf "$out"' EXIT
fail=0
listing=$(mdir -b -i "$img" ::)
for f in KESTRANE.COM KESTRANE.TXT KESTRANE.OPT; do
    echo "$listing" | grep -q "$f" || { echo "missing on the disk: $f"; fail=1; continue; }
    mcopy -n -i "$img" "::$f" "$out/$f"
    cmp "$dir/$f" "$out/$f" || fail=1
done
# The text files are DOS text: every line ends in CR LF.
for f in KESTRANE.TXT KESTRANE.OPT; do
    awk '!/\r$/ { bad = 1 } END { exit bad }' "$out/$f" || { echo "$f has a line without CR"; fail=1; }
done
[ $fail = 0 ] && echo "release disk holds the built files"
exit $fail
