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
tail -n 3 build-asan/ctest.log | sed 's/^/[sanitizers] /'

bash scripts/build.sh build
exec ctest --test-dir build -j "$jobs" --output-on-failure --timeout 900
