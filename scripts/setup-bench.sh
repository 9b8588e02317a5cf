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

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup-bench: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
