#!/usr/bin/env bash
# The checks beyond the release test suite:
#   1. the tests built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (build-asan/); a test labelled slow-under-sanitizers would be left out
#      here (none is now);
#   2. ThreadSanitizer (build-tsan/): the library's two-thread test (two
#      handles decoding at once; the translator starts no thread);
#   3. valgrind on the example translation and on a library test;
#   4. each fuzz target over its seed corpus and regression inputs, then
#      fuzzing from them for a bounded time (build-fuzz/);
#   5. the library and its tests cross-built for AArch64 and Windows and run
#      under qemu-user and wine (build-ports/).
# Needs the release build of scripts/run-tests.sh (build/).
# QZ_FUZZ_SECONDS sets the time of step 4 per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs="$(nproc)"
started=$SECONDS
step() { echo; echo "==== $* ($((SECONDS - started))s so far)"; }

# The sanitizer builds optimise less and keep only line tables: they compile
# in half the time, and reports still name file and line.
checked_flags="-O1 -g1 -DNDEBUG"

step "AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_SANITIZE=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$checked_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$checked_flags" \
  >/dev/null
cmake --build build-asan -j"$jobs"
# Leaks count as failures; any report stops the test that caused it.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE slow-under-sanitizers

step "ThreadSanitizer: two handles decoding at once"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$checked_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$checked_flags" \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  >/dev/null
cmake --build build-tsan -j"$jobs" --target decompress_threads_test
# Without address randomisation: ThreadSanitizer's fixed shadow layout then
# fits on kernels that randomise more bits of the address space.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R build-tsan/tests/hostile/decompress_threads_test

step "valgrind: the example translation and a library test"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
  build/cmd/qz2go/qz2go -out="$scratch/riff.go" examples/riff.z >"$scratch/riff.out" 2>"$scratch/riff.err" \
  || { cat "$scratch/riff.err"; exit 1; }
# Under valgrind the run must also give what it gives without it.
build/cmd/qz2go/qz2go -out="$scratch/again.go" examples/riff.z >"$scratch/again.out" 2>/dev/null
cmp "$scratch/riff.out" "$scratch/again.out"
cmp "$scratch/riff.go" "$scratch/again.go"
valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
  build/tests/hostile/decompress_hostile_test \
  --gtest_filter='HostileFrames.CountsThatOvershoot*:HostileFrames.SectionsCutAtEveryByte:HostileFrames.LabelOnly*:HostileFrames.DetailChanges*' \
  >"$scratch/lib.out" 2>&1 || { cat "$scratch/lib.out"; exit 1; }
echo "valgrind: clean"

step "fuzz targets: corpus and regression replay, then bounded fuzzing"
bash fuzz/run.sh --replay "${QZ_FUZZ_SECONDS:-60}"

step "the library on AArch64 (qemu-user) and Windows (wine): scripts/run-port-checks.sh"
bash scripts/run-port-checks.sh

step "all passed"
