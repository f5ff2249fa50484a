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
# (The Windows line is the whole run's; when failed tests ran once more, their line follows.)
grep -h 'tests passed' build/ctest-windows.log | head -n 1
if [ "$(grep -c 'tests passed' build/ctest-windows.log)" -gt 1 ]; then
  echo "Windows, the failed ones once more: $(grep -h 'tests passed' build/ctest-windows.log | tail -n 1)"
fi
