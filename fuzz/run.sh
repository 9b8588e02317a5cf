#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs them.
#
#   fuzz/run.sh TARGET SECONDS [FLAGS...]
#                                 fuzz one target for SECONDS on one core,
#                                 starting from its seed corpus and what
#                                 earlier runs found; new inputs go to
#                                 build-fuzz/corpus/TARGET, crash inputs to
#                                 build-fuzz/findings/TARGET; FLAGS go to
#                                 libFuzzer as they are (-max_len=8192, ...)
#   fuzz/run.sh --replay SECONDS  for every target: run each seed and each
#                                 regression input once, then keep fuzzing
#                                 from them for at most SECONDS (fixed seed,
#                                 nothing written into the source tree);
#                                 used by the CI
#   fuzz/run.sh --build           only build
#
# TARGET is translate_fuzzer or decompress_fuzzer. The build directory can be
# moved with QZ_FUZZ_BUILD_DIR. fuzz/corpus/TARGET holds hand-written seeds
# and, in grown/, what long runs found, reduced with -merge=1 to the inputs
# that keep their coverage; fuzz/regressions/TARGET holds every input that
# once failed (none so far). Refresh grown/ after a long run with
#   build-fuzz/fuzz/TARGET -merge=1 NEW build-fuzz/corpus/TARGET fuzz/corpus/TARGET
# and replace grown/ by NEW.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${QZ_FUZZ_BUILD_DIR:-$root/build-fuzz}"
targets=(translate_fuzzer decompress_fuzzer)

usage() {
  awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"
  exit 2
}

# Builds the named targets (all of them when none is named).
build_targets() {
  # Line tables are enough for the reports and compile much faster than
  # full debug information.
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_FUZZ=ON -DQZ_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
  if (($#)); then
    cmake --build "$build" -j2 --target "$@"
  else
    cmake --build "$build" -j2 --target "${targets[@]}"
  fi
}

# Settings every run shares: one worker, a generous per-input time limit (the
# machine is shared), a memory ceiling, and the target's dictionary.
common_flags() {
  local target=$1
  echo "-dict=$here/$target.dict -timeout=25 -rss_limit_mb=2560 -malloc_limit_mb=2048" \
       "-print_final_stats=1"
}

known_target() {
  local t
  for t in "${targets[@]}"; do [ "$t" = "$1" ] && return 0; done
  return 1
}

case "${1:-}" in
  --build)
    build_targets
    ;;
  --replay)
    seconds="${2:-60}"
    build_targets
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    for target in "${targets[@]}"; do
      echo "== $target: seeds and regression inputs, one run each"
      inputs=("$here/corpus/$target")
      [ -d "$here/regressions/$target" ] && inputs+=("$here/regressions/$target")
      # shellcheck disable=SC2046
      "$build/fuzz/$target" $(common_flags "$target") -runs=0 "${inputs[@]}" \
        >"$scratch/$target.replay.log" 2>&1 || { cat "$scratch/$target.replay.log"; exit 1; }
      grep -E 'INITED|DONE' "$scratch/$target.replay.log" || true

      echo "== $target: fuzzing from them for ${seconds}s"
      mkdir -p "$scratch/$target" "$build/findings/$target"
      # shellcheck disable=SC2046
      "$build/fuzz/$target" $(common_flags "$target") -seed=1 -max_total_time="$seconds" \
        -artifact_prefix="$build/findings/$target/" "$scratch/$target" "${inputs[@]}" \
        >"$scratch/$target.fuzz.log" 2>&1 || {
          tail -n 60 "$scratch/$target.fuzz.log"
          echo "fuzz: the failing input is in $build/findings/$target/"
          exit 1
        }
      grep -E '^(#[0-9]+ *DONE|Done|stat::number_of_executed_units|stat::peak_rss_mb)' \
        "$scratch/$target.fuzz.log" || true
    done
    ;;
  ""|-h|--help)
    usage
    ;;
  *)
    target=$1
    seconds="${2:-}"
    known_target "$target" || usage
    [[ "$seconds" =~ ^[0-9]+$ ]] || usage
    build_targets "$target"
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$corpus" "$findings"
    inputs=("$here/corpus/$target")
    [ -d "$here/regressions/$target" ] && inputs+=("$here/regressions/$target")
    # shellcheck disable=SC2046
    exec "$build/fuzz/$target" $(common_flags "$target") -max_total_time="$seconds" \
      -artifact_prefix="$findings/" "${@:3}" "$corpus" "${inputs[@]}"
    ;;
esac
