#!/usr/bin/env bash
# Builds the translator alone, in release mode, and translates one Qz program,
# showing the syntax tree dump and the generated Go text.
#   scripts/run-example.sh [PROGRAM.z]
# PROGRAM.z (examples/riff.z when not given) is taken relative to the
# directory this is called from; the output goes to out/PROGRAM.go in the
# project. Only what building qz2go needs is installed (cmake, g++, make,
# bison); the tests, benchmarks, fuzzers and library tools are not configured,
# so their packages need not be there. The build lives in build-example/,
# apart from the test suite's build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

example=${1:-$root/examples/riff.z}
case $example in
  /*) ;;
  *) example=$PWD/$example ;;
esac
if [ ! -f "$example" ]; then
  echo "run-example: no such file: $example" >&2
  exit 1
fi

bash "$root/scripts/install-missing.sh" run-example cmake g++ make bison
cmake -S "$root" -B "$root/build-example" -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF \
  -DQZ_BUILD_BENCH=OFF -DQZ_BUILD_FUZZ=OFF >/dev/null
cmake --build "$root/build-example" -j"$(nproc)" --target qz2go

mkdir -p "$root/out"
outfile="$root/out/$(basename "${example%.z}").go"
echo "== qz2go -out=$outfile $example"
status=0
"$root/build-example/cmd/qz2go/qz2go" -out="$outfile" "$example" || status=$?
echo "== $outfile"
cat "$outfile"
echo
exit "$status"
