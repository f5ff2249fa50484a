#!/usr/bin/env bash
# Installs what the build needs, builds the program and runs the main job on the bundled sample
# data: the Vietnamese mod built from examples/ into build/sample_mod.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
# Only what this Linux build needs: the Windows cross build's libraries are left to the tests.
./scripts/setup-debian.sh --main
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target quorvale-vi-tools
out="$here/build/sample_mod"
# The sample workspace is found from the working folder; the settings live in a folder of the
# build, never in the user's own.
export LOCALAPPDATA="$here/build/sample_appdata"
mkdir -p "$LOCALAPPDATA/QuorvaleViTools"
cp examples/sample_settings/config.json "$LOCALAPPDATA/QuorvaleViTools/config.json"
cd "$here/examples/quorvale-vi-l10n"
"$here/build/quorvale-vi-tools" --build-mod "$out"
