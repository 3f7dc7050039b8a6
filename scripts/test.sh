#!/usr/bin/env bash
# Builds everything with the test deployment settings and runs every test:
# unit tests, the real-binary end-to-end tests (Xvfb, private keyring, loopback
# HTTPS stand-in, each in a sandbox of its own); then all of it again built
# with clang under AddressSanitizer and UndefinedBehaviorSanitizer, together
# with the fuzzers, which run for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
test_settings=(-C cmake/test-settings.cmake)

cmake -S . -B build-test -G Ninja -DLUMRA_WERROR=ON "${test_settings[@]}"
cmake --build build-test -j "$jobs"
rm -rf build-test/test-pki   # a fresh test CA for every run
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 300

cmake -S . -B build-san -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DLUMRA_WERROR=ON -DLUMRA_SANITIZE=ON -DLUMRA_BUILD_FUZZERS=ON \
    -DLUMRA_BUILD_BENCH=OFF "${test_settings[@]}"
cmake --build build-san -j "$jobs"
rm -rf build-san/test-pki
LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp \
  ctest --test-dir build-san --output-on-failure -j "$jobs" --timeout 300
