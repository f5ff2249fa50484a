#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need, and prepares
# the Windows cross build (ImGui's and simdjson's sources, ICU and libwebp built for mingw).
# With --main only what the Linux program's build needs (the main job): no Windows cross build,
# no wine, no window-test or fuzz tools. Non-interactive and idempotent: packages already present
# are left alone.
set -euo pipefail

main_only=0
case "${1:-}" in
  --main) main_only=1 ;;
  "") ;;
  *) echo "usage: $0 [--main]" >&2; exit 2 ;;
esac

# The Linux build; GoogleTest and Google Benchmark too, since the build folder is configured
# with its tests and benchmarks whichever command configures it first.
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libsimdjson-dev libicu-dev libssl-dev libcurl4-openssl-dev
  libimgui-dev libsdl2-dev libstb-dev libwebp-dev
  libtesseract-dev libleptonica-dev
  libx11-dev libxext-dev libxfixes-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-core fonts-dejavu-core
)
if [ "$main_only" -eq 0 ]; then
  packages+=(
    dpkg-dev tesseract-ocr-eng
    clang libclang-rt-14-dev
    xvfb xauth xcompmgr xdotool imagemagick
    g++-mingw-w64-x86-64-posix wine wine64
  )
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The Windows cross build takes ImGui's sources from Debian's source package, which needs a
# deb-src entry for the same archive.
src_list=/etc/apt/sources.list.d/quorvale-deb-src.sources
need_src=0
if [ "$main_only" -eq 0 ] && ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  need_src=1
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_src" -eq 1 ]; then
  if [ "$need_src" -eq 1 ]; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      | "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  if [ "${#missing[@]}" -gt 0 ]; then
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

here="$(cd "$(dirname "$0")/.." && pwd)"

# Linux stand-in for the Windows fonts folder: the Windows file names the font loader asks for,
# pointing at Debian fonts that carry Vietnamese glyphs.
"$here/scripts/make-font-folder.sh" "$here/build/fonts" >/dev/null

if [ "$main_only" -eq 1 ]; then exit 0; fi

# ImGui's sources for the mingw build, unpacked once into third_party/ (not committed).
if [ ! -f "$here/third_party/imgui-src/imgui.cpp" ]; then
  tmp="$(mktemp -d)"
  (cd "$tmp" && apt-get source -q imgui >/dev/null 2>&1) || true
  src_dir="$(find "$tmp" -maxdepth 1 -type d -name 'imgui-*' | head -n 1)"
  if [ -n "$src_dir" ] && [ -f "$src_dir/imgui.cpp" ]; then
    mkdir -p "$here/third_party"
    rm -rf "$here/third_party/imgui-src"
    cp -r "$src_dir" "$here/third_party/imgui-src"
  else
    echo "warning: could not fetch ImGui's Debian source package; the Windows GUI build is skipped" >&2
  fi
  rm -rf "$tmp"
fi

# simdjson's single-file source for the mingw build, taken once from Debian's source package into
# third_party/ (not committed).
if [ ! -f "$here/third_party/simdjson-src/simdjson.cpp" ]; then
  tmp="$(mktemp -d)"
  (cd "$tmp" && apt-get source -q --download-only simdjson >/dev/null 2>&1) || true
  tarball="$(find "$tmp" -maxdepth 1 -name 'simdjson_*.orig.tar.*' | head -n 1)"
  if [ -n "$tarball" ] && tar -xf "$tarball" -C "$tmp" --wildcards '*/singleheader/simdjson.*' 2>/dev/null; then
    mkdir -p "$here/third_party/simdjson-src"
    cp "$tmp"/simdjson-*/singleheader/simdjson.cpp "$tmp"/simdjson-*/singleheader/simdjson.h "$here/third_party/simdjson-src/"
  else
    echo "warning: could not fetch simdjson's Debian source package; the Windows build reads JSON without it" >&2
  fi
  rm -rf "$tmp"
fi

# ICU and libwebp cross-built for the Windows build, into a cache outside the repository that
# every clone shares (a few minutes the first time, nothing afterwards).
"$here/scripts/win-deps.sh" >/dev/null
