#!/bin/sh
# Checks that the library's machine code has no fused multiply-add: every
# product must be rounded before it is added, in the scalar and the vector
# paths alike.
# Usage: check_no_fused.sh LIBRARY
set -eu
library="$1"
fused=$(objdump -d --no-show-raw-insn "$library" | grep -E '\svf(n)?m(add|sub)' || true)
if [ -n "$fused" ]; then
    echo "fused multiply-add instructions in $library:" >&2
    echo "$fused" | head -20 >&2
    exit 1
fi
# The AVX2 path is there to be checked.
if ! objdump -d --no-show-raw-insn "$library" | grep -qE '\svmulps\s.*%ymm'; then
    echo "no AVX2 code found in $library" >&2
    exit 1
fi
echo "no fused multiply-add in $(basename "$library")"
