#!/bin/sh
# All benchmarks in one command: the image size and instruction counts of
# typical runs, the pattern search against a bare REPNE SCASB, and the
# memory a program gets directly, through KESTRANE and through LOADFIX
# (machine and DOSBox).  The figures are instruction counts and sizes,
# which repeat exactly; nothing is timed.
#   bench/run.sh
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh > /dev/null
cmake --build build --target size_bench search_bench > /dev/null
echo "== Size and instructions from KESTRANE's entry to the child's first"
build/bench/size_bench
echo
echo "== Pattern search over 128 KB"
build/bench/search_bench
echo
echo "== Memory a program gets directly, through KESTRANE and through LOADFIX: its block, the largest .EXE minimum"
bench/memory.sh build
