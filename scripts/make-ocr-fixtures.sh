#!/usr/bin/env bash
# Renders the OCR fixture set (tests/fixtures/ocr/subtitles): subtitle-like images of our own
# lines in Debian's DejaVu and Noto fonts, each beside a .txt with its expected text (one line of
# the image per line). Needs ImageMagick and fonts-dejavu-core / fonts-noto-core. The images are
# committed; run this only to change the set.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/tests/fixtures/ocr/subtitles"
mkdir -p "$out"
dejavu=/usr/share/fonts/truetype/dejavu
noto=/usr/share/fonts/truetype/noto

# name width height font size fill background text-line...
# background: dark (a dim picture: gradient and shapes), light (a pale panel), noise (dark with grain)
render() {
  local name="$1" w="$2" h="$3" font="$4" size="$5" fill="$6" bg="$7"
  shift 7
  local text
  text="$(printf '%s\n' "$@")"
  text="${text%$'\n'}"
  local base=()
  case "$bg" in
    dark) base=(-size "${w}x${h}" gradient:'#3a4656'-'#0e1116'
                -fill '#5a4a3a' -draw "rectangle 0,$((h*2/3)) $((w/3)),$h"
                -fill '#22303a' -draw "circle $((w*4/5)),$((h/3)) $((w*4/5+h/4)),$((h/3))") ;;
    light) base=(-size "${w}x${h}" gradient:'#f4f1e8'-'#d9d4c6') ;;
    noise) base=(-size "${w}x${h}" gradient:'#404a58'-'#14181e' -seed 7 -attenuate 0.6 +noise Gaussian
                -colorspace Gray -posterize 24) ;;
  esac
  local stroke=(-stroke '#101010' -strokewidth $((size / 8 + 2)))
  [ "$bg" = light ] && stroke=(-stroke none)
  convert "${base[@]}" -font "$font" -pointsize "$size" -gravity center -interline-spacing $((size / 3)) \
    "${stroke[@]}" -fill "$fill" -annotate +0+0 "$text" -stroke none -fill "$fill" -annotate +0+0 "$text" \
    -depth 8 -strip -define png:exclude-chunks=date,time "$out/$name.png"
  printf '%s\n' "$@" > "$out/$name.txt"
}

render 01_regular_18 1200 260 "$dejavu/DejaVuSans.ttf" 18 white dark \
  "The harbor lights went out an hour before the ferry came in."
render 02_regular_24_two_lines 1200 260 "$dejavu/DejaVuSans.ttf" 24 white dark \
  "Keep the lantern low and follow the rail." "We meet at the old customs house."
render 03_bold_28 1200 260 "$dejavu/DejaVuSans-Bold.ttf" 28 white dark \
  "Nobody leaves this room until the clock strikes nine."
render 04_italic_32 1200 260 "$dejavu/DejaVuSans-Oblique.ttf" 32 white dark \
  "I heard footsteps on the stairs, then nothing."
render 05_bold_40_two_lines 1200 260 "$dejavu/DejaVuSans-Bold.ttf" 40 white dark \
  "Open the gate before the rain starts." "Then bring me the ledger."
render 06_italic_40 1200 260 "$noto/NotoSans-Italic.ttf" 40 white dark \
  "She kept every letter in a tin box."
render 07_speaker_line 1200 260 "$noto/NotoSans-Regular.ttf" 30 white dark \
  "Inspector Hale:" "You were at the pier when the fire began."
render 08_dark_on_light 1200 260 "$noto/NotoSans-Regular.ttf" 28 '#1a1a1a' light \
  "The archive closes at six, so please be quick."
render 09_noise 1200 260 "$dejavu/DejaVuSans-Bold.ttf" 30 white noise \
  "Something is moving under the boards."
render 10_yellow_26 1200 260 "$noto/NotoSans-Bold.ttf" 26 '#f2e27a' dark \
  "Captain Rusk never trusted the tide tables."
render 11_serif_26_two_lines 1200 260 "$noto/NotoSerif-Regular.ttf" 26 white dark \
  "A single candle burned in the window," "and the street below was empty."
render 12_small_region_20 960 200 "$dejavu/DejaVuSans.ttf" 20 white dark \
  "Mira, did you lock the back door?"
render 13_regular_36 1200 260 "$noto/NotoSans-Regular.ttf" 36 white dark \
  "Wait here, I will fetch the doctor."
