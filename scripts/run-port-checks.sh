#!/usr/bin/env bash
# The decompression library on its two other systems, built with Debian's
# cross compilers and run under emulation:
#   1. AArch64: the library and its tests, with GoogleTest built from
#      Debian's googletest source package, run under qemu-user with the
#      Advanced SIMD path and again with TAVREL_FORCE_SCALAR=1;
#   2. Windows (x86-64): the library as a DLL with mingw-w64, and the C
#      interface test and the library tests run under wine.
# Each port's exports are shown, and must be exactly the four functions.
# Only the library and its tests are built (in build-ports/).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs="$(nproc)"
started=$SECONDS
step() { echo; echo "==== ports: $* ($((SECONDS - started))s so far)"; }
root="$PWD/build-ports"
mkdir -p "$root"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# GoogleTest for a target, built once from the source package into a prefix.
googletest() {
  local name=$1
  shift
  if [ ! -f "$root/gtest-$name/prefix/lib/libgtest.a" ]; then
    cmake -S /usr/src/googletest -B "$root/gtest-$name" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
      -DCMAKE_INSTALL_PREFIX="$root/gtest-$name/prefix" "${launcher[@]}" "$@" >/dev/null
    cmake --build "$root/gtest-$name" -j"$jobs" >/dev/null
    cmake --install "$root/gtest-$name" >/dev/null
  fi
}

# Runs a test program; shows its closing lines, or all it said when it fails.
check() {
  local log="$root/last-test.log"
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "failed: $*" >&2
    exit 1
  fi
  grep -E '^\[  PASSED  \]|^\[  SKIPPED \]|passed' "$log" || tail -n 1 "$log"
}

# The library's tests, exactly as the release suite has them.
targets=(LibTavrelDecompress decompress_tests decompress_path_tests decompress_c_api_test)

# Exactly the four functions, by name.
expected="tavrelDecompressFrame
tavrelDecompressionTriggerDetailChange
tavrelFreeDecompressionHandle
tavrelInitDecompressionHandle"
same_four() {
  if [ "$1" != "$expected" ]; then
    echo "exports differ from the four functions:" >&2
    echo "$1" >&2
    exit 1
  fi
}

step "AArch64: cross build"
arm=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64
     -DCMAKE_C_COMPILER=aarch64-linux-gnu-gcc -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++)
googletest aarch64 "${arm[@]}"
qemu=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
cmake -S . -B "$root/aarch64" -DCMAKE_BUILD_TYPE=Release "${arm[@]}" "${launcher[@]}" \
  -DCMAKE_PREFIX_PATH="$root/gtest-aarch64/prefix" -DCMAKE_FIND_ROOT_PATH="$root/gtest-aarch64/prefix" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$(IFS=';'; echo "${qemu[*]}")" >/dev/null
cmake --build "$root/aarch64" -j"$jobs" --target "${targets[@]}"
library="$root/aarch64/decompress/libTavrelDecompress.so"
echo "AArch64 exports (nm -D --defined-only):"
aarch64-linux-gnu-nm -D --defined-only "$library"
same_four "$(aarch64-linux-gnu-nm -D --defined-only "$library" | awk '{ print $NF }' | LC_ALL=C sort)"
readelf -d "$library" | grep NEEDED
OBJDUMP=aarch64-linux-gnu-objdump sh tests/decompress/check_exports.sh "$library"
OBJDUMP=aarch64-linux-gnu-objdump sh tests/decompress/check_no_fused.sh "$library"

step "AArch64: tests under qemu-user, Advanced SIMD path"
tests="$root/aarch64/tests/decompress"
for t in decompress_tests decompress_path_tests decompress_c_api_test; do
  check "${qemu[@]}" "$tests/$t"
done
step "AArch64: tests under qemu-user, TAVREL_FORCE_SCALAR=1"
TAVREL_FORCE_SCALAR=1 check "${qemu[@]}" "$tests/decompress_tests"

step "Windows: mingw-w64 build of the DLL and its tests"
# The POSIX-thread flavour of the compilers, which GoogleTest needs; the test
# programs are linked statically, so that wine finds every DLL they need but
# the library's, which is put beside them.
win=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
     -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix)
googletest windows "${win[@]}"
cmake -S . -B "$root/windows" -DCMAKE_BUILD_TYPE=Release "${win[@]}" "${launcher[@]}" \
  -DCMAKE_PREFIX_PATH="$root/gtest-windows/prefix" -DCMAKE_FIND_ROOT_PATH="$root/gtest-windows/prefix" \
  -DCMAKE_EXE_LINKER_FLAGS=-static -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$root/windows/bin" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
export WINEPREFIX="$root/wineprefix" WINEDEBUG=-all
cmake --build "$root/windows" -j"$jobs" --target "${targets[@]}"
dll="$root/windows/bin/libTavrelDecompress.dll"
echo "Windows exports (objdump -p):"
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
echo "$exports"
same_four "$(echo "$exports" | sed -n 's/^\s*\[ *[0-9]*\] //p' | LC_ALL=C sort)"
implib="$root/windows/decompress/libTavrelDecompress.dll.a"
echo "Import library $(basename "$implib") defines:"
x86_64-w64-mingw32-nm "$implib" | awk '$2 == "T" { print $3 }' | LC_ALL=C sort
same_four "$(x86_64-w64-mingw32-nm "$implib" | awk '$2 == "T" { print $3 }' | LC_ALL=C sort)"
# The C runtime alone (and the system's KERNEL32, which every program has).
needed=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | LC_ALL=C sort | tr '\n' ' ')
echo "needs: $needed"
[ "$needed" = "KERNEL32.dll msvcrt.dll " ] || { echo "the DLL needs more than the C runtime" >&2; exit 1; }

step "Windows: tests under wine"
tests="$root/windows/bin"
for t in decompress_c_api_test decompress_tests decompress_path_tests; do
  check wine "$tests/$t.exe"
done
TAVREL_FORCE_SCALAR=1 check wine "$tests/decompress_tests.exe"

step "ports passed"
