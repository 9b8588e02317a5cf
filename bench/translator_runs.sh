#!/usr/bin/env bash
# Whole-run figures for qz2go: MB/s of source and peak resident memory at
# 1, 10 and 100 MB of generated Qz source, standard output and standard error
# written to files.
#   bench/translator_runs.sh [-r REPS] [-b BASELINE_QZ2GO] [SIZES_IN_MB...]
#
# Each size runs REPS times (3 unless told); the machines are shared and
# noisy, so each line gives the fastest and the median run. With -b, another
# qz2go (say, one built from an earlier commit) runs interleaved with this
# one, run for run on the same program and files, and gets lines of its own
# and the ratio of the two: only figures taken side by side compare well.
set -euo pipefail
cd "$(dirname "$0")/.."

reps=3
baseline=""
while getopts "r:b:" opt; do
  case "$opt" in
    r) reps=$OPTARG ;;
    b) baseline=$(realpath "$OPTARG") ;;
    *) echo "usage: $0 [-r REPS] [-b BASELINE_QZ2GO] [SIZES_IN_MB...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if ! [[ "$reps" =~ ^[1-9][0-9]*$ ]]; then
  echo "$0: REPS must be a positive number" >&2
  exit 2
fi
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
  echo "$0: $baseline is not an executable" >&2
  exit 2
fi

bash scripts/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target qz2go qz_program_gen >/dev/null
current=$(realpath build-bench/cmd/qz2go/qz2go)

sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then sizes=(1 10 100); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run of `$1` on `$2`: appends "seconds peak-KB cpu-seconds" to `$3`.
# The wall time is read from the shell's clock in microseconds around the
# run (time's own figure has hundredths only, a step of 6 % at 10 MB); peak
# memory and CPU time come from time.
run_once() {
  local start stop
  start=$EPOCHREALTIME
  /usr/bin/time -f "%M %U %S" -o "$work/time" \
    "$1" -out="$work/out.go" "$2" >"$work/stdout" 2>"$work/stderr"
  stop=$EPOCHREALTIME
  awk -v a="$start" -v b="$stop" '{ printf "%.4f %s %.2f\n", b - a, $1, $2 + $3 }' "$work/time" >>"$3"
  rm -f "$work/out.go" "$work/stdout" "$work/stderr"
}

# The line of one translator at one size, from its runs in `$1` (source of
# `$2` bytes, named `$3`); its fastest and median seconds go to `$4`.
summarise() {
  local cpu
  cpu=$(awk '{ print $3 }' "$1" | sort -n | awk '{ c[NR] = $1 } END { print c[int((NR + 1) / 2)] }')
  sort -n "$1" | awk -v b="$2" -v who="$3" -v keep="$4" -v cpu="$cpu" '
    { t[NR] = $1; if ($2 > kb) kb = $2 }
    END {
      fast = t[1]; med = t[int((NR + 1) / 2)]; mb = b / 1e6
      printf "%-9s %6.1f %5d %8.3f %8.3f %8.1f %8.1f %9.1f %7.2f %7.2f\n", who, mb, NR, fast, med,
        (fast > 0 ? mb / fast : 0), (med > 0 ? mb / med : 0), kb / 1024, kb * 1024 / b, cpu
      printf "%s %s\n", fast, med > keep
    }'
}

# The ratio of two times, to two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

printf '%-9s %6s %5s %8s %8s %8s %8s %9s %7s %7s\n' "qz2go" "MB" "runs" "fastest" "median" \
  "MB/s" "MB/s med" "peak MB" "RSS/src" "CPU s"
for mb in "${sizes[@]}"; do
  src="$work/prog$mb.z"
  ./build-bench/bench/qz_program_gen $((mb * 1000000)) 7 >"$src"
  bytes=$(stat -c %s "$src")
  : >"$work/runs.current"
  : >"$work/runs.baseline"
  for _ in $(seq "$reps"); do
    if [ -n "$baseline" ]; then run_once "$baseline" "$src" "$work/runs.baseline"; fi
    run_once "$current" "$src" "$work/runs.current"
  done
  summarise "$work/runs.current" "$bytes" current "$work/times.current.$mb"
  if [ -n "$baseline" ]; then
    summarise "$work/runs.baseline" "$bytes" baseline "$work/times.baseline.$mb"
    read -r cf cm <"$work/times.current.$mb"
    read -r bf bm <"$work/times.baseline.$mb"
    echo "          current / baseline time: fastest $(ratio "$cf" "$bf"), median $(ratio "$cm" "$bm")"
  fi
  rm -f "$src"
done

# Linearity: the 100 MB run against the 10 MB run.
if [ -f "$work/times.current.10" ] && [ -f "$work/times.current.100" ]; then
  read -r f10 m10 <"$work/times.current.10"
  read -r f100 m100 <"$work/times.current.100"
  echo "100 MB / 10 MB time: fastest $(ratio "$f100" "$f10"), median $(ratio "$m100" "$m10")"
fi
