#!/bin/sh
# Configure and build everything into build/.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "build: configuring and building in build/"
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)"
