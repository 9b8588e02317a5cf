#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses what was installed.
# Usage: install_test.sh BUILD_DIR WORK_DIR THIS_DIR LIBDIR CMAKE CC CXX FLAGS EXAMPLES
set -euo pipefail
build=$1 work=$2 here=$3 libdir=$4 cmake=$5 cc=$6 cxx=$7 flags=$8 examples=$9

fail() { echo "install test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"

# What must be there, with the library's soname links.
for file in bin/qz2go bin/tavrel-synth bin/tavrel-render share/man/man1/qz2go.1 \
            include/tavrel_decompress.h "$libdir/libTavrelDecompress.so.1.0.0" \
            "$libdir/pkgconfig/tavrel-decompress.pc" \
            "$libdir/cmake/LibTavrelDecompress/LibTavrelDecompressConfig.cmake" \
            "$libdir/cmake/LibTavrelDecompress/LibTavrelDecompressConfigVersion.cmake" \
            "$libdir/cmake/LibTavrelDecompress/LibTavrelDecompressTargets.cmake"; do
    [ -f "$prefix/$file" ] || fail "missing $file"
done
[ "$(readlink "$prefix/$libdir/libTavrelDecompress.so.1")" = libTavrelDecompress.so.1.0.0 ] ||
    fail "libTavrelDecompress.so.1 does not link to libTavrelDecompress.so.1.0.0"
[ "$(readlink "$prefix/$libdir/libTavrelDecompress.so")" = libTavrelDecompress.so.1 ] ||
    fail "libTavrelDecompress.so does not link to libTavrelDecompress.so.1"
soname=$(objdump -p "$prefix/$libdir/libTavrelDecompress.so.1.0.0" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libTavrelDecompress.so.1 ] || fail "soname is '$soname'"
head -n 1 "$prefix/share/man/man1/qz2go.1" | grep -q '^\.TH QZ2GO 1 ' || fail "qz2go.1 is not a section 1 manual page"

# The installed commands run from the prefix.
set +e
usage=$("$prefix/bin/qz2go" 2>&1)
status=$?
set -e
[ $status -eq 1 ] && [ "$usage" = "Usage: qz [-out={outputfile}] {inputfile}" ] ||
    fail "installed qz2go without arguments: status $status, output '$usage'"
"$prefix/bin/tavrel-render" "$examples/touch.frames" "$work/pictures" --sheet-only >/dev/null ||
    fail "installed tavrel-render cannot draw the example stream"
[ -s "$work/pictures/touch-sheet.png" ] || fail "no contact sheet drawn"

# Builds both consumers against the prefix and runs them.
consume() {
    local root=$1 tag=$2
    local pcdir="$root/$libdir/pkgconfig"
    local version
    version=$(PKG_CONFIG_PATH="$pcdir" pkg-config --modversion tavrel-decompress) ||
        fail "pkg-config does not know tavrel-decompress ($tag)"
    [ "$version" = 1.0.0 ] || fail "pkg-config version is $version ($tag)"
    # shellcheck disable=SC2046,SC2086
    "$cc" -std=c11 -Wall -Wextra -Werror $flags "$here/consumer_c/consumer.c" \
        $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs tavrel-decompress) \
        -o "$work/c_consumer_$tag" || fail "the C consumer does not build ($tag)"
    LD_LIBRARY_PATH="$root/$libdir" "$work/c_consumer_$tag" || fail "the C consumer failed ($tag)"

    "$cmake" -S "$here/consumer_cxx" -B "$work/cxx_$tag" -DCMAKE_PREFIX_PATH="$root" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_BUILD_TYPE=Release \
        >"$work/cxx_$tag.log" 2>&1 || { cat "$work/cxx_$tag.log" >&2; fail "find_package failed ($tag)"; }
    "$cmake" --build "$work/cxx_$tag" >>"$work/cxx_$tag.log" 2>&1 ||
        { cat "$work/cxx_$tag.log" >&2; fail "the C++ consumer does not build ($tag)"; }
    "$work/cxx_$tag/cxx_consumer" || fail "the C++ consumer failed ($tag)"
    # The C++ consumer found the library in this prefix, not elsewhere.
    grep -q "LibTavrelDecompress_DIR:PATH=$root/$libdir/cmake/LibTavrelDecompress" "$work/cxx_$tag/CMakeCache.txt" ||
        fail "find_package found another LibTavrelDecompress ($tag)"
}

consume "$prefix" installed
# Nothing in the installed files names the prefix: the whole tree can move.
mv "$prefix" "$work/moved"
consume "$work/moved" moved
echo "install test: installed, consumed through pkg-config and find_package, also after moving the prefix"
