#!/usr/bin/env bash
# Builds the program and every test with AddressSanitizer and UndefinedBehaviorSanitizer (the
# asan preset, in build/asan) and runs the tests, then the same with libc++ (libcxx-asan), then
# with ThreadSanitizer (the tsan preset, in build/tsan), for the run that builds tables on a
# second thread. Any report fails the run; the presets pass the sanitizers' options to the
# program too, which the tests start as a child process.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset asan
cmake --workflow --preset libcxx-asan
cmake --workflow --preset tsan
