#!/bin/sh
# Checks that the library's machine code has no fused multiply-add: every
# product must be rounded before it is added, in the scalar and the vector
# paths alike. Reads x86-64 and AArch64 libraries; OBJDUMP names the
# disassembler (default objdump; a cross build names its own).
# Usage: check_no_fused.sh LIBRARY
set -eu
library="$1"
objdump=${OBJDUMP:-objdump}
code=$("$objdump" -d --no-show-raw-insn "$library")
case $(readelf -h "$library" | sed -n 's/^ *Machine: *//p') in
AArch64)
    fused='\s(fmla|fmls|fmadd|fmsub|fnmadd|fnmsub)\s'
    # The Advanced SIMD path is there to be checked.
    vector='\sfmul\s+v[0-9]+\.4s'
    ;;
*)
    fused='\svf(n)?m(add|sub)'
    # The AVX2 path is there to be checked.
    vector='\svmulps\s.*%ymm'
    ;;
esac
found=$(echo "$code" | grep -E "$fused" || true)
if [ -n "$found" ]; then
    echo "fused multiply-add instructions in $library:" >&2
    echo "$found" | head -20 >&2
    exit 1
fi
if ! echo "$code" | grep -qE "$vector"; then
    echo "no vector code found in $library" >&2
    exit 1
fi
echo "no fused multiply-add in $(basename "$library")"
