#!/usr/bin/env bash
# Cross-builds the libraries the Windows build needs and mingw-w64 lacks (ICU, libwebp) from
# Debian's source packages of the versions installed here, into a cache folder outside the
# repository, keyed by those versions and by this recipe. A second run, or another clone of the
# repository, reuses the cached build; two runs at once take turns on a lock.
#
# Prints the folder of the built libraries (with icu/ and webp/ install prefixes) on its last line.
# QV_WIN_DEPS_CACHE moves the cache; QV_JOBS sets the build's parallelism.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${QV_JOBS:-$(nproc)}"
cache="${QV_WIN_DEPS_CACHE:-$HOME/.cache/quorvale-vi-tools/win-deps}"
keep_list="$here/cmake/icu-data-keep.txt"
toolchain="$here/cmake/mingw-w64.cmake"

src_version() { dpkg-query -W -f='${source:Version}' "$1"; }
icu_version="$(src_version libicu-dev)"
webp_version="$(src_version libwebp-dev)"
mingw_version="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
recipe="$(cat "$0" "$keep_list" "$toolchain" | sha256sum | cut -c1-12)"
key="$(printf 'icu-%s_webp-%s_mingw-%s_%s' "$icu_version" "$webp_version" "$mingw_version" "$recipe" \
  | tr -c 'A-Za-z0-9._-' '_')"
out="$cache/$key"

mkdir -p "$cache"
exec 9>"$cache/$key.lock"
flock 9
if [ -f "$out/complete" ]; then
  echo "$out"
  exit 0
fi

log() { echo "win-deps: $*" >&2; }
work="$(mktemp -d "$cache/$key.work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$work/out"
mkdir -p "$stage"

# Debian's sources with Debian's patches applied, as the Linux libraries are built.
log "fetching the source packages icu=$icu_version libwebp=$webp_version"
(cd "$work" && apt-get source -q "icu=$icu_version" "libwebp=$webp_version" >/dev/null 2>&1) || {
  echo "win-deps: apt-get source failed (is a deb-src entry configured? scripts/setup-debian.sh adds one)" >&2
  exit 1
}
icu_src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'icu-*' | head -n 1)/source"
webp_src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libwebp-*' | head -n 1)"

mingw=x86_64-w64-mingw32
common_icu=(--disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex)

# ICU: a host build first, whose tools the cross build runs.
log "ICU host build (-j$jobs)"
mkdir -p "$work/icu-host"
(cd "$work/icu-host" && "$icu_src/configure" -q "${common_icu[@]}" >"$work/icu-host.log" 2>&1 \
  && make -j"$jobs" >>"$work/icu-host.log" 2>&1) || { tail -n 40 "$work/icu-host.log" >&2; exit 1; }

# The data: only the items the program uses, cut from the full archive with ICU's own package
# tool; the cross build then packages this smaller archive into its static data library.
dat="$(find "$icu_src/data/in" -maxdepth 1 -name 'icudt*l.dat' | head -n 1)"
icupkg() { LD_LIBRARY_PATH="$work/icu-host/lib" "$work/icu-host/bin/icupkg" "$@"; }
icupkg -l "$dat" >"$work/items.txt"
grep -v -E '^[[:space:]]*(#|$)' "$keep_list" >"$work/keep.txt"
grep -v -x -E -f "$work/keep.txt" "$work/items.txt" >"$work/remove.txt" || true
log "ICU data: keeping $(($(wc -l <"$work/items.txt") - $(wc -l <"$work/remove.txt"))) of $(wc -l <"$work/items.txt") items"
# (The output keeps the archive's name, which is the prefix of its item names.)
mkdir -p "$work/icudt-small"
icupkg -r "$work/remove.txt" "$dat" "$work/icudt-small/$(basename "$dat")"
cp "$work/icudt-small/$(basename "$dat")" "$dat"

log "ICU cross build (-j$jobs)"
mkdir -p "$work/icu-cross"
(cd "$work/icu-cross" \
  && CC=$mingw-gcc-posix CXX=$mingw-g++-posix CFLAGS="-O2" CXXFLAGS="-O2 -std=c++17" \
     "$icu_src/configure" -q --host=$mingw --with-cross-build="$work/icu-host" \
       --enable-static --disable-shared --with-data-packaging=static --disable-tools \
       "${common_icu[@]}" --prefix="$stage/icu" >"$work/icu-cross.log" 2>&1 \
  && make -j"$jobs" >>"$work/icu-cross.log" 2>&1) || { tail -n 40 "$work/icu-cross.log" >&2; exit 1; }
# Its install stops at the data step; the libraries and headers are installed by hand, with the
# data archive under the name the other static libraries follow.
mkdir -p "$stage/icu/lib" "$stage/icu/include"
cp "$work/icu-cross/lib/libsicuuc.a" "$work/icu-cross/lib/libsicuin.a" "$stage/icu/lib/"
cp "$work/icu-cross/lib/sicudt.a" "$stage/icu/lib/libsicudt.a"
make -C "$work/icu-cross/common" install-headers >/dev/null 2>&1 || true
if [ ! -f "$stage/icu/include/unicode/uchar.h" ]; then
  mkdir -p "$stage/icu/include/unicode"
  cp "$icu_src"/common/unicode/*.h "$icu_src"/i18n/unicode/*.h "$stage/icu/include/unicode/"
fi
cp "$work/icu-cross/common/unicode/platform.h" "$stage/icu/include/unicode/" 2>/dev/null || true

log "libwebp cross build (-j$jobs)"
cmake -S "$webp_src" -B "$work/webp-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$stage/webp" \
  -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
  -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
  -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
  >"$work/webp.log" 2>&1 \
  && cmake --build "$work/webp-build" -j "$jobs" >>"$work/webp.log" 2>&1 \
  && cmake --install "$work/webp-build" >>"$work/webp.log" 2>&1 || { tail -n 40 "$work/webp.log" >&2; exit 1; }

touch "$stage/complete"
rm -rf "$out"
mv "$stage" "$out"
log "built into $out"
echo "$out"
