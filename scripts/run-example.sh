#!/usr/bin/env bash
# Builds everything in release mode and translates the example program,
# showing the syntax tree dump and the generated Go text.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"

example=${1:-examples/riff.z}
mkdir -p out
outfile="out/$(basename "${example%.z}").go"
echo "== qz2go -out=$outfile $example"
./build/cmd/qz2go/qz2go -out="$outfile" "$example"
echo "== $outfile"
cat "$outfile"
echo
