#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need that this
# machine lacks. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  cmake g++ make      # the toolchain
  bison               # the grammar is generated at build time
  libgtest-dev        # unit tests
  libbenchmark-dev    # benchmarks
  libpng-dev          # tavrel-render writes PNG pictures
  libwebp-dev         # ... and animated WebP pictures
  pkg-config          # the install test builds a consumer through pkg-config
  python3             # the Python binding's tests
  python3-numpy       # ... whose images are NumPy arrays
  python3-venv python3-setuptools python3-wheel  # the install test pip-installs the binding offline
  clang               # the fuzz targets are built with clang's libFuzzer
  libclang-rt-14-dev  # libFuzzer and the sanitizer runtimes for clang
  python3-matplotlib  # docs/plot_weights.py draws the interpolation weights
  groff-base          # the install test checks the manual pages
  valgrind            # the memory check of the example and a library test
  g++-aarch64-linux-gnu qemu-user  # the library built for AArch64, run emulated
  g++-mingw-w64-x86-64 wine wine64 # the library built as a Windows DLL, run under wine
  googletest          # GoogleTest's sources, built for each of those two
)

bash "$(dirname "$0")/install-missing.sh" setup "${packages[@]}"
