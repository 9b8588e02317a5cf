#!/usr/bin/env bash
# Builds everything in release mode and runs the whole test suite (build/).
# The sanitizer, ThreadSanitizer, valgrind and fuzz-replay stages are in
# scripts/run-sanitizer-checks.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs="$(nproc)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
