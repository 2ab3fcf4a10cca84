#!/usr/bin/env bash
# Makes sure the build tools and the test and benchmark libraries are present; installs the
# missing Debian packages when run as root, otherwise prints the line that installs them. With
# --fuzz, also clang with libFuzzer's runtime and OpenMP (for tools/fuzz.sh).
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/librsvg-2.0/librsvg/rsvg.h ] || need+=(librsvg2-dev)
[ -f /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
[ -f "$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_path("include"))' 2>/dev/null)/Python.h" ] || need+=(python3-dev)
/usr/bin/python3 -c 'import numpy' 2>/dev/null || need+=(python3-numpy)
/usr/bin/python3 -c 'import pytest' 2>/dev/null || need+=(python3-pytest)
/usr/bin/python3 -c 'import matplotlib' 2>/dev/null || need+=(python3-matplotlib)
/usr/bin/python3 -c 'import pandas' 2>/dev/null || need+=(python3-pandas)
# The package build of the module (pip install .) and its test in a virtual environment.
/usr/bin/python3 -c 'import setuptools' 2>/dev/null || need+=(python3-setuptools)
/usr/bin/python3 -m pip --version >/dev/null 2>&1 || need+=(python3-pip)
/usr/bin/python3 -c 'import wheel' 2>/dev/null || need+=(python3-wheel)
/usr/bin/python3 -c 'import ensurepip' 2>/dev/null || need+=(python3-venv)
# Open MPI: runs spanning several processes, and their tests (mpirun). A package removed with
# its configuration kept is not installed, though dpkg still knows it.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
installed libopenmpi-dev || need+=(libopenmpi-dev)
installed openmpi-bin || need+=(openmpi-bin)
if [ "${1:-}" = "--fuzz" ]; then
    command -v clang++ >/dev/null || need+=(clang)
    installed libclang-rt-14-dev || need+=(libclang-rt-14-dev)
    installed libomp-14-dev || need+=(libomp-14-dev)
fi
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${need[*]}" >&2
    exit 1
fi
