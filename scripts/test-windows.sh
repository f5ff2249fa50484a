#!/usr/bin/env bash
# Cross-builds the whole Windows program and its tests with mingw-w64 and runs them under wine,
# with the checks that the Windows program's outputs match the Linux build's. Called by
# scripts/test.sh after the Linux suite, whose build in build/ gives the outputs compared with.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
jobs="${QV_JOBS:-$(nproc)}"
build=build-win

# ICU and libwebp for mingw (cached after the first build; scripts/setup-debian.sh builds them).
deps="$("$here/scripts/win-deps.sh" | tail -n 1)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DQV_LINUX_BUILD_DIR="$here/build" \
  -DQV_WIN_DEPS_DIR="$deps"
cmake --build "$build" -j "$jobs"

# A prefix of the build's own, so a fresh machine (or CI) makes its own and no user prefix is touched.
export WINEPREFIX="$here/$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

# Wine needs a display for the window and screen-copy tests: without one of its own, the run
# starts a private Xvfb on a free display number (those tests skip by name when none can start).
xvfb_pid=""
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  display_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$display_file" ] && break; sleep 0.05; done
  if [ -s "$display_file" ]; then export DISPLAY=":$(head -n 1 "$display_file")"; fi
  rm -f "$display_file"
fi

# One persistent wine server for the whole run, warmed up with its standard handles on
# /dev/null: otherwise wine's services inherit ctest's pipes and a test never ends.
wineserver -p </dev/null >/dev/null 2>&1 || true  # one may run already on this prefix
stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap stop_wine EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# Each HTTPS test puts its own TLS authority into this prefix's root store while it runs and
# takes it out when it ends; one that a killed test left behind goes here.
wine reg delete 'HKCU\Software\Microsoft\SystemCertificates\Root\Certificates' /f </dev/null >/dev/null 2>&1 || true

if ! ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300; then
  # Under load wine has been seen, rarely, to end a test program at its start with no output at
  # all. The failed tests run once more, alone, and must pass then; the log above keeps the
  # first failure for anyone who looks.
  echo "Windows tests failed under wine; running the failed ones once more, one at a time:" >&2
  ctest --test-dir "$build" --rerun-failed --output-on-failure --timeout 300
fi
