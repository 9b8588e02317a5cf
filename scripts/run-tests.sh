#!/usr/bin/env bash
# Builds everything in release mode and runs the whole test suite (build/),
# then the checked stages of scripts/run-sanitizer-checks.sh: the suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the two-thread test under
# ThreadSanitizer, valgrind, and the replay of the fuzz corpora.
# QZ_RELEASE_ONLY=1 stops after the release suite (a quicker local loop).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs="$(nproc)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if [ "${QZ_RELEASE_ONLY:-0}" = 1 ]; then
  echo "release suite passed; checked stages skipped (QZ_RELEASE_ONLY=1)"
  exit 0
fi
bash scripts/run-sanitizer-checks.sh
