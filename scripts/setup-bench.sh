#!/usr/bin/env bash
# Installs, with apt-get, what the benchmarks need beyond the build and the
# tests: Google Benchmark, the image resizer the library's figures are
# compared with (for the benchmarks only; the library never links it), and
# python3 for the ratio report. Installs only what is missing.
set -euo pipefail

packages=(
  libbenchmark-dev        # Google Benchmark
  libopencv-imgproc-dev   # the resizer of the library benchmarks' anchor
  python3                 # bench/decompress/ratios.py
)

bash "$(dirname "$0")/install-missing.sh" setup-bench "${packages[@]}"
