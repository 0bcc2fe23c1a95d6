#!/bin/sh
# Build everything and run every test; then build the host code again with
# AddressSanitizer and UndefinedBehaviorSanitizer (in build-asan/) and run
# its GoogleTest programs and a short fuzz campaign there.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
status=0
echo "test: running the test suite"
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1

echo "test: the host code under ASan and UBSan, in build-asan/"
# Debug (-O0) builds in half the time of -O2 here, and the tests run about
# as fast (kfuzz's machine is built -O2 whatever the build type).
cmake -S . -B build-asan -DKESTRANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$(nproc)"
# The GoogleTest programs' tests (named Suite.Test) and the fuzzer's; the
# tiers that run KESTRANE.COM in another DOS are not the host code's and
# run once, above.
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" \
    -R '\.|^fuzz_' -E '^(dosbox|freedos|qemu|release)_' || status=1
exit $status
