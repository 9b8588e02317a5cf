#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses what was installed.
# Usage: install_test.sh BUILD_DIR WORK_DIR THIS_DIR LIBDIR CMAKE CC CXX FLAGS EXAMPLES [PRELOAD]
# PRELOAD: a sanitizer runtime the Python interpreter must load first.
set -euo pipefail
build=$1 work=$2 here=$3 libdir=$4 cmake=$5 cc=$6 cxx=$7 flags=$8 examples=$9 preload=${10:-}

fail() { echo "install test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"

# What must be there, with the library's soname links.
for file in bin/qz2go bin/tavrel-synth bin/tavrel-render share/man/man1/qz2go.1 \
            share/doc/qz2go/qz-language.md \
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
for page in man1/tavrel-render.1:TAVREL-RENDER:1 man1/tavrel-synth.1:TAVREL-SYNTH:1 \
            man3/tavrel_decompress.3:TAVREL_DECOMPRESS:3; do
    IFS=: read -r file title section <<<"$page"
    [ -f "$prefix/share/man/$file" ] || fail "missing share/man/$file"
    head -n 1 "$prefix/share/man/$file" | grep -q "^\.TH $title $section " ||
        fail "$file is not a section $section manual page"
    if command -v groff >/dev/null; then
        warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/$file" 2>&1)
        [ -z "$warnings" ] || fail "$file: $warnings"
    fi
done
for function in tavrelInitDecompressionHandle tavrelDecompressionTriggerDetailChange \
                tavrelDecompressFrame tavrelFreeDecompressionHandle; do
    [ "$(cat "$prefix/share/man/man3/$function.3" 2>/dev/null)" = ".so man3/tavrel_decompress.3" ] ||
        fail "man3/$function.3 does not lead to tavrel_decompress.3"
done

# The installed commands run from the prefix.
set +e
usage=$("$prefix/bin/qz2go" 2>&1)
status=$?
set -e
[ $status -eq 1 ] && [ "$usage" = "Usage: qz [-out={outputfile}] {inputfile}" ] ||
    fail "installed qz2go without arguments: status $status, output '$usage'"
"$prefix/bin/tavrel-render" "$examples/touch.frames" "$work/pictures" --sheet-only >/dev/null ||
    fail "installed tavrel-render cannot draw the example stream"
for tool in tavrel-render tavrel-synth; do
    [ "$("$prefix/bin/$tool" --version)" = "$tool 1.0.0" ] || fail "$tool --version"
done
[ -s "$work/pictures/touch-sheet.png" ] || fail "no contact sheet drawn"

# Builds both consumers against the prefix and runs them.
consume() {
    local root=$1 tag=$2
    local pcdir="$root/$libdir/pkgconfig"
    local version
    version=$(PKG_CONFIG_PATH="$pcdir" pkg-config --modversion tavrel-decompress) ||
        fail "pkg-config does not know tavrel-decompress ($tag)"
    [ "$version" = 1.0.0 ] || fail "pkg-config version is $version ($tag)"
    # shellcheck disable=SC2046
    header_version=$(printf '#include <tavrel_decompress.h>\nTAVREL_DECOMPRESS_VERSION_MAJOR.TAVREL_DECOMPRESS_VERSION_MINOR.TAVREL_DECOMPRESS_VERSION_PATCH\n' |
        "$cc" -E -P $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags tavrel-decompress) - | tr -d ' ' | tail -n 1)
    [ "$header_version" = "$version" ] || fail "the header says version $header_version ($tag)"
    # shellcheck disable=SC2046,SC2086
    "$cc" -std=c11 -Wall -Wextra -Werror $flags "$here/consumer_c/consumer.c" \
        $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs tavrel-decompress) \
        -o "$work/c_consumer_$tag" || fail "the C consumer does not build ($tag)"
    LD_LIBRARY_PATH="$root/$libdir" "$work/c_consumer_$tag" || fail "the C consumer failed ($tag)"
    # The example program, built as its comment says.
    # shellcheck disable=SC2046,SC2086
    "$cc" -std=c11 -Wall -Wextra -Werror $flags "$examples/decode_frames.c" \
        $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs tavrel-decompress) \
        -o "$work/decode_frames_$tag" || fail "examples/decode_frames.c does not build ($tag)"
    LD_LIBRARY_PATH="$root/$libdir" "$work/decode_frames_$tag" "$examples/touch.frames" \
        >"$work/decode_frames_$tag.out" || fail "examples/decode_frames.c failed ($tag)"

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

# The Python package, installed offline into a fresh virtual environment
# that takes NumPy and setuptools from the system, runs the README's example
# and the export command against the installed library, found by the
# system's search through LD_LIBRARY_PATH.
root=$(cd "$examples/.." && pwd)
system_python=/usr/bin/python3
[ -x "$system_python" ] || system_python=python3
"$system_python" -m venv --system-site-packages "$work/venv" >"$work/venv.log" 2>&1 ||
    { cat "$work/venv.log" >&2; fail "cannot make a virtual environment"; }
# pip builds inside the folder it is given: build from a copy, not the sources.
cp -r "$root/bindings/python" "$work/python-package"
PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INDEX=1 \
    "$work/venv/bin/pip" install --no-build-isolation "$work/python-package" >"$work/pip.log" 2>&1 ||
    { cat "$work/pip.log" >&2; fail "pip cannot install the Python package"; }
python_env=(env -u TAVREL_DECOMPRESS_LIBRARY -u PYTHONPATH "LD_LIBRARY_PATH=$prefix/$libdir")
if [ -n "$preload" ]; then
    python_env+=("LD_PRELOAD=$preload" "ASAN_OPTIONS=detect_leaks=0")
fi
awk '/^```python$/ { inside = 1; next } /^```$/ { if (inside) exit } inside' "$root/README.md" \
    >"$work/readme_example.py"
[ -s "$work/readme_example.py" ] || fail "no Python example in the README"
frames=$("${python_env[@]}" "$system_python" -c 'import sys; sys.path.insert(0, sys.argv[1]); import tavrel
print(len(tavrel.read_frames(sys.argv[2]).frames))' "$root/bindings/python" "$examples/touch.frames")
(cd "$root" && "${python_env[@]}" "$work/venv/bin/python" "$work/readme_example.py") >"$work/readme_example.out" ||
    fail "the README's Python example failed"
[ "$(grep -c '^frame [0-9]*: .* peak force .*, contacts \[' "$work/readme_example.out")" = "$frames" ] ||
    fail "the README's Python example did not print each of the $frames frames"
# The package came from the environment and the library from the prefix.
"${python_env[@]}" "$work/venv/bin/python" -c '
import sys, tavrel
tavrel.load_library()
assert tavrel.__file__.startswith(sys.argv[1]), tavrel.__file__
maps = [line.split()[-1] for line in open("/proc/self/maps") if "libTavrelDecompress" in line]
assert maps and all(path.startswith(sys.argv[2]) for path in maps), maps
' "$work/venv/" "$prefix/" || fail "the Python package did not use the installed library"
"${python_env[@]}" "$work/venv/bin/python" -m tavrel export "$examples/touch.frames" "$work/touch.npz" >/dev/null ||
    fail "python3 -m tavrel export failed"
"$work/venv/bin/python" -c '
import sys, numpy
saved = numpy.load(sys.argv[1])
frames, rows, cols = saved["forces"].shape
assert frames == int(sys.argv[2]) and saved["labels"].shape == saved["forces"].shape
assert (rows, cols) == ((saved["rows"] - 1) * saved["row_scale"] + 1, (saved["cols"] - 1) * saved["col_scale"] + 1)
assert saved["forces"].dtype == numpy.float32 and saved["labels"].dtype == numpy.uint8
assert saved["forces"].max() > 0
' "$work/touch.npz" "$frames" || fail "the exported arrays are not the stream's frames"
# The C example tells each frame's peak and contact areas as the arrays do.
"$work/venv/bin/python" -c '
import sys, numpy
saved = numpy.load(sys.argv[1])
for index, (forces, labels) in enumerate(zip(saved["forces"], saved["labels"])):
    found, areas = numpy.unique(labels[labels != 255], return_counts=True)
    contacts = "".join(f" {label} ({area} cells)" for label, area in zip(found, areas)) or " none"
    print(f"frame {index}: peak force {float(forces.max()):.4f}, contacts:{contacts}")
' "$work/touch.npz" >"$work/decode_frames.expected"
[ "$(grep -c . "$work/decode_frames.expected")" = "$frames" ] || fail "no expectation for the C example"
grep '^frame ' "$work/decode_frames_installed.out" | diff -u "$work/decode_frames.expected" - >&2 ||
    fail "examples/decode_frames.c printed other peaks or contacts than the Python package's arrays"

# Nothing in the installed files names the prefix: the whole tree can move.
mv "$prefix" "$work/moved"
consume "$work/moved" moved
echo "install test: installed, consumed through pkg-config, find_package and the Python package, also after moving the prefix"
