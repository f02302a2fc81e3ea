#!/usr/bin/env bash
# Builds the program and all tests twice and runs them: with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (or SANITIZE_BUILD), then with ThreadSanitizer in
# build-tsan/ (or TSAN_BUILD), for the run that builds tables on a second thread. Any report
# fails the run. CXX picks the compiler (default clang++, else g++).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${CXX:-}" ]]; then
  if command -v clang++ >/dev/null; then CXX=clang++; else CXX=g++; fi
fi
export CXX
build="${SANITIZE_BUILD:-build-asan}"
tsan_build="${TSAN_BUILD:-build-tsan}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABLEJOIN_SANITIZE=ON \
  -DTABLEJOIN_WERROR=ON >/dev/null
cmake --build "$build" -j2

# The options reach the program too, which the tests start as a child process.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$build" --output-on-failure -j2

cmake -S . -B "$tsan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABLEJOIN_SANITIZE_THREAD=ON \
  -DTABLEJOIN_WERROR=ON >/dev/null
cmake --build "$tsan_build" -j2
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1
ctest --test-dir "$tsan_build" --output-on-failure -j2
