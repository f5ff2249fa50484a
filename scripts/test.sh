#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs the whole test suite: the Linux build,
# then the Windows build cross-compiled with mingw-w64 and run under wine.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
./scripts/setup-debian.sh
jobs="${QV_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600 | tee build/ctest-linux.log
./scripts/test-windows.sh | tee build/ctest-windows.log
# CTest's summary lines last, Linux then Windows.
grep -h 'tests passed' build/ctest-linux.log | tail -n 1
grep -h 'tests passed' build/ctest-windows.log | tail -n 1
