#!/usr/bin/env bash
# Builds and runs the decompression library's benchmarks, then prints the
# figures as the ratios the performance targets are stated in.
#   bench/decompress/run.sh [REPETITIONS]
# Every benchmark runs REPETITIONS times (default 5), interleaved with the
# others, and the report takes each one's fastest repetition (CPU time), so
# that ratios come from one run on a shared, noisy machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh
bash scripts/setup-bench.sh
build=${TAVREL_BENCH_BUILD:-build-perf}
repetitions=${1:-5}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target decompress_bench decompress_decode_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
common=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true
        --benchmark_out_format=json)
"$build/bench/decompress/decompress_bench" "${common[@]}" --benchmark_out="$work/frames.json" \
  --benchmark_display_aggregates_only=true >"$work/frames.txt"
"$build/bench/decompress/decompress_decode_bench" "${common[@]}" --benchmark_out="$work/decode.json" \
  --benchmark_display_aggregates_only=true >"$work/decode.txt"
python3 bench/decompress/ratios.py "$work/frames.json" "$work/decode.json"
