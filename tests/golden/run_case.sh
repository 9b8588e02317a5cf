#!/usr/bin/env bash
# Translates one golden case and compares the output file, standard output and
# standard error with the expected files beside it. Log lines carry the local
# date and time, which are masked as "<time>". The exit status must be 0, or
# the number in CASE.status where that file exists (1 after a syntax error).
#   run_case.sh QZ2GO CASE.z [--update]
set -euo pipefail
qz2go=$1
src=$2
update=${3:-}
base=${src%.z}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

status=0
"$qz2go" -out="$tmp/out.go" "$src" >"$tmp/stdout" 2>"$tmp/stderr.raw" || status=$?
sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} #<time> #' \
  "$tmp/stderr.raw" >"$tmp/stderr"

if [ "$update" = "--update" ]; then
  cp "$tmp/out.go" "$base.go.expected"
  cp "$tmp/stdout" "$base.stdout"
  cp "$tmp/stderr" "$base.stderr"
  if [ "$status" -ne 0 ]; then echo "$status" >"$base.status"; else rm -f "$base.status"; fi
  exit 0
fi

expected_status=0
if [ -f "$base.status" ]; then expected_status=$(cat "$base.status"); fi
failed=0
if [ "$status" -ne "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  failed=1
fi
for pair in "out.go:$base.go.expected" "stdout:$base.stdout" "stderr:$base.stderr"; do
  got=$tmp/${pair%%:*}
  want=${pair#*:}
  if ! cmp -s "$got" "$want"; then
    echo "--- $(basename "$want") differs (expected, then actual):"
    diff <(od -c "$want") <(od -c "$got") | head -40 || true
    failed=1
  fi
done
exit $failed
