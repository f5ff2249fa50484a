#!/usr/bin/env bash
# Makes a folder of links named like the Windows font files, each pointing at a Debian font with
# Vietnamese glyphs. Argument: the folder to fill.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
noto=/usr/share/fonts/truetype/noto
dejavu=/usr/share/fonts/truetype/dejavu
link() { # windows-name debian-file...
  local name="$1"; shift
  for f in "$@"; do
    if [ -f "$f" ]; then ln -sf "$f" "$dir/$name"; return 0; fi
  done
}
link segoeui.ttf   "$noto/NotoSans-Regular.ttf"  "$dejavu/DejaVuSans.ttf"
link segoeuib.ttf  "$noto/NotoSans-Bold.ttf"     "$dejavu/DejaVuSans-Bold.ttf"
link segoeuisl.ttf "$noto/NotoSans-Light.ttf"    "$noto/NotoSans-Regular.ttf"
link seguisb.ttf   "$noto/NotoSans-SemiBold.ttf" "$noto/NotoSans-Bold.ttf"
link georgia.ttf   "$noto/NotoSerif-Regular.ttf" "$dejavu/DejaVuSerif.ttf"
link georgiab.ttf  "$noto/NotoSerif-Bold.ttf"    "$dejavu/DejaVuSerif-Bold.ttf"
link times.ttf     "$noto/NotoSerif-Regular.ttf" "$dejavu/DejaVuSerif.ttf"
link timesbd.ttf   "$noto/NotoSerif-Bold.ttf"    "$dejavu/DejaVuSerif-Bold.ttf"
link tahoma.ttf    "$noto/NotoSans-Regular.ttf"  "$dejavu/DejaVuSans.ttf"
link tahomabd.ttf  "$noto/NotoSans-Bold.ttf"     "$dejavu/DejaVuSans-Bold.ttf"
link arial.ttf     "$noto/NotoSans-Regular.ttf"  "$dejavu/DejaVuSans.ttf"
link arialbd.ttf   "$noto/NotoSans-Bold.ttf"     "$dejavu/DejaVuSans-Bold.ttf"
link consola.ttf   "$noto/NotoSansMono-Regular.ttf" "$dejavu/DejaVuSansMono.ttf"
link consolab.ttf  "$noto/NotoSansMono-Bold.ttf" "$dejavu/DejaVuSansMono-Bold.ttf"
link cambriab.ttf  "$noto/NotoSerif-Bold.ttf"    "$dejavu/DejaVuSerif-Bold.ttf"
# Segoe UI Symbol: the arrows and signs Noto Sans lacks.
link seguisym.ttf  "$dejavu/DejaVuSans.ttf"
echo "$dir"
