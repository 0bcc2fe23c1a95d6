#!/bin/sh
# Build everything and run KESTRANE.COM's main job.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
work=$(mktemp -d /tmp/kestrane-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp build/src/KESTRANE.COM "$work/"
echo "demo: running KESTRANE in DOSBox"
tests/dosbox/dosbox.sh "$work" 'KESTRANE > OUT.TXT' 'if errorlevel 255 echo 255 > CODE.TXT'
echo "---- what KESTRANE printed ----"
cat "$work/OUT.TXT"
echo "---- exit code: $(tr -d '\r\n' < "$work/CODE.TXT" 2>/dev/null || echo 'below 255')"
