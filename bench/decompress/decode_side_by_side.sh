#!/usr/bin/env bash
# Decoding alone, two builds against each other: the decode benchmark
# (decompress_decode_bench) of each build folder run in turns, the order
# swapped every other round, and each benchmark counted by its fastest
# round (CPU time), so that the machine's noise falls on both alike.
#   bench/decompress/decode_side_by_side.sh BEFORE_BUILD AFTER_BUILD [ROUNDS] [FILTER]
# BEFORE_BUILD and AFTER_BUILD are build folders configured with
# -DQZ_BUILD_BENCH=ON in which decompress_decode_bench is built.
set -euo pipefail
if (($# < 2)); then
  sed -n '2,9s/^# \{0,1\}//p' "$0"
  exit 2
fi
before="$1/bench/decompress/decompress_decode_bench"
after="$2/bench/decompress/decompress_decode_bench"
rounds=${3:-10}
filter=${4:-.}
for program in "$before" "$after"; do
  [[ -x $program ]] || { echo "missing $program" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((round = 0; round < rounds; round++)); do
  sides=(before after)
  ((round % 2)) && sides=(after before)
  for side in "${sides[@]}"; do
    program=$before
    [[ $side == after ]] && program=$after
    "$program" --benchmark_filter="$filter" --benchmark_format=json >"$work/$side.$round.json"
  done
done

python3 - "$work" "$rounds" <<'EOF'
import glob
import json
import sys

work, rounds = sys.argv[1], sys.argv[2]
best = {}
for side in ("before", "after"):
    for path in glob.glob(f"{work}/{side}.*.json"):
        with open(path) as f:
            for run in json.load(f)["benchmarks"]:
                if run.get("run_type") != "iteration" or run.get("error_occurred"):
                    continue
                unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run.get("time_unit", "ns")]
                key = (side, run["name"])
                best[key] = min(best.get(key, float("inf")), run["cpu_time"] * unit)
print(f"decoding alone, fastest of {rounds} rounds (CPU ns per frame)")
print(f"{'benchmark':30} {'before':>9} {'after':>9} {'after/before':>12}")
for name in sorted({name for _, name in best}):
    if ("before", name) in best and ("after", name) in best:
        b, a = best[("before", name)], best[("after", name)]
        print(f"{name:30} {b:9.0f} {a:9.0f} {a / b:12.3f}")
EOF
