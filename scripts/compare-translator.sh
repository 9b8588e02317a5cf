#!/usr/bin/env bash
# Runs two builds of the translator on the same inputs and reports every input
# on which their standard output, standard error (log-line date and time
# masked) or output file differ, or their exit statuses do.
#   scripts/compare-translator.sh REF_QZ2GO NEW_QZ2GO [PROGRAM_GEN]
# Inputs: the golden cases, every file of the translate fuzzer's corpus (all
# folders), and generated programs of 1, 5 and 10 MB when PROGRAM_GEN (the
# bench's qz_program_gen; default build/bench/qz_program_gen) exists.
# Exits 1 when any input differs.
set -uo pipefail
ref=$(realpath "$1")
new=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
gen=${3:-$root/build/bench/qz_program_gen}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run BIN SRC PREFIX: translate SRC (a copy named *.z) and keep the three
# outputs and the status under PREFIX.
run() {
  local status=0
  "$1" -out="$3.go" "$2" >"$3.out" 2>"$3.err.raw" || status=$?
  sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} #<time> #' \
    "$3.err.raw" >"$3.err"
  echo "$status" >"$3.status"
}

compared=0
differ=0
compare() {
  local src=$work/in.z
  cp "$1" "$src"
  run "$ref" "$src" "$work/ref"
  run "$new" "$src" "$work/new"
  compared=$((compared + 1))
  local what
  for what in out err go status; do
    if ! cmp -s "$work/ref.$what" "$work/new.$what"; then
      echo "DIFFERS ($what): $1"
      differ=$((differ + 1))
      return
    fi
  done
}

for f in "$root"/tests/golden/cases/*.z; do compare "$f"; done
while IFS= read -r -d '' f; do
  compare "$f"
done < <(find "$root/fuzz/corpus/translate_fuzzer" -type f -print0 | sort -z)

if [ -x "$gen" ]; then
  for mb in 1 5 10; do
    "$gen" $((mb * 1000000)) 7 >"$work/gen$mb.z"
    compare "$work/gen$mb.z"
  done
else
  echo "no program generator at $gen: generated programs skipped"
fi

echo "$compared inputs compared, $differ differ"
[ "$differ" -eq 0 ]
