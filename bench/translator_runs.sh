#!/usr/bin/env bash
# Whole-run figures for qz2go: MB/s of source and peak resident memory at
# 1, 10 and 100 MB of generated Qz source, standard output and standard error
# written to files.
#   bench/translator_runs.sh [SIZES_IN_MB...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target qz2go qz_program_gen >/dev/null

sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then sizes=(1 10 100); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%8s %10s %10s %12s %10s %10s\n' "MB" "seconds" "MB/s" "peak RSS MB" "RSS/source" "CPU s"
for mb in "${sizes[@]}"; do
  src="$work/prog$mb.z"
  ./build-bench/bench/qz_program_gen $((mb * 1000000)) 7 >"$src"
  bytes=$(stat -c %s "$src")
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" \
    ./build-bench/cmd/qz2go/qz2go -out="$work/out.go" "$src" >"$work/stdout" 2>"$work/stderr"
  read -r secs kb user sys <"$work/time"
  # CPU s: user and system time of both threads together.
  awk -v b="$bytes" -v s="$secs" -v k="$kb" -v c="$(awk -v u="$user" -v y="$sys" 'BEGIN { print u + y }')" 'BEGIN {
    mb = b / 1e6; printf "%8.1f %10.2f %10.1f %12.1f %10.2f %10.2f\n", mb, s, (s > 0 ? mb / s : 0), k / 1024, k * 1024 / b, c }'
  rm -f "$src" "$work/out.go" "$work/stdout" "$work/stderr"
done
