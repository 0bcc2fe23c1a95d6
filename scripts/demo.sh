#!/bin/sh
# Build everything and run KESTRANE.COM's main job in the machine (the
# PC/DOS model): KESTRANE /R HELLO loads the demo program HELLO.COM, which
# reports where it runs.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
work=$(mktemp -d /tmp/kestrane-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp build/src/KESTRANE.COM build/demo/HELLO.COM "$work/"
echo "demo: C:\\> KESTRANE /R HELLO      (in the machine: build/kdos, drive C: = $work)"
status=0
(cd "$work" && "$OLDPWD/build/kdos" KESTRANE.COM /R HELLO) || status=$?
echo "demo: exit code $status"
