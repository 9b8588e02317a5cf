#!/bin/sh
# Checks that the shared library exports exactly the four functions and
# needs no shared library but the C runtime.
# Usage: check_exports.sh LIBRARY
set -eu
library="$1"
expected="tavrelDecompressFrame
tavrelDecompressionTriggerDetailChange
tavrelFreeDecompressionHandle
tavrelInitDecompressionHandle"
actual=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sed 's/@.*//' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    echo "exported symbols differ from the four functions:" >&2
    nm -D --defined-only "$library" >&2
    exit 1
fi
# Each of them is a function in the text section.
types=$(nm -D --defined-only "$library" | awk '{ print $(NF-1) }' | sort -u)
if [ "$types" != "T" ]; then
    echo "exports that are not functions: $types" >&2
    exit 1
fi
echo "exports: exactly the four functions"
# The C runtime alone: no C++ runtime, no compiler runtime, no maths library.
# A sanitizer build links the sanitizers' runtimes on purpose; they are not
# counted.
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^lib[a-z]*san\.so')
if [ "$needed" != "libc.so.6" ]; then
    echo "needs other shared libraries than the C runtime:" >&2
    echo "$needed" >&2
    exit 1
fi
echo "needs: $needed"
