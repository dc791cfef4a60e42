#!/usr/bin/env bash
# Set-up command 2: install what is needed, build, and run every test: first
# under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), then
# the normal build, whose CTest summary ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
jobs=$(nproc)

bash scripts/build.sh build-asan -DKELVANE_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900 >build-asan/ctest.log 2>&1 || {
    cat build-asan/ctest.log
    echo "The sanitizer build's tests failed."
    exit 1
  }
sed -n '/% tests passed, /,$p' build-asan/ctest.log | sed 's/^/[sanitizers] /'

# The fuzz targets (clang, libFuzzer and the sanitizers; the core and the
# targets only): their seeds, then a short fixed run of each.
bash scripts/build.sh build-fuzz -DKELVANE_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
ctest --test-dir build-fuzz -j "$jobs" --output-on-failure --timeout 900 >build-fuzz/ctest.log 2>&1 || {
    cat build-fuzz/ctest.log
    echo "The fuzz targets' smoke runs failed."
    exit 1
  }
sed -n '/% tests passed, /,$p' build-fuzz/ctest.log | sed 's/^/[fuzz] /'

bash scripts/build.sh build
exec ctest --test-dir build -j "$jobs" --output-on-failure --timeout 900
