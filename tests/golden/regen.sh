#!/usr/bin/env bash
# Rewrites the expected files of every golden case (or of the cases named)
# from the current build of qz2go, for review with `git diff`.
#   tests/golden/regen.sh [build/cmd/qz2go/qz2go] [CASE.z ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qz2go=${1:-$here/../../build/cmd/qz2go/qz2go}
shift || true
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then cases=("$here"/cases/*.z); fi
for c in "${cases[@]}"; do
  bash "$here/run_case.sh" "$qz2go" "$c" --update
  echo "updated ${c%.z}"
done
