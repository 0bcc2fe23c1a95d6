#!/bin/sh
# Build everything and run every test.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
echo "test: running the test suite"
ctest --test-dir build --output-on-failure -j "$(nproc)"
