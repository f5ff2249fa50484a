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

# A busy picture without any writing: colour plasma, which one global threshold reads as marks
# and stray letters.
convert -size 640x160 -seed 21 plasma: -blur 0x1 -depth 8 -strip -define png:exclude-chunks=date,time \
  "$here/tests/fixtures/ocr/busy_no_text.png"

# The scene set (tests/fixtures/ocr/scenes): bright subtitles with a dark outline or a soft drop
# shadow over busy, photograph-like pictures, as a game draws them. The class is the name's first
# word: dimcloud, brightcloud, sunset, grain, night, fog (overcast, mean luminance about 130).
# Each image has a .txt (its lines) and a .en (the sample corpus line it shows, in
# examples/quorvale-vi-l10n). Rendered at width/scale x height/scale, then resized to the final
# size and softened a little, as a capture of a scaled game window is.
scenes="$here/tests/fixtures/ocr/scenes"
mkdir -p "$scenes"

# background class width height seed -> an ImageMagick picture on stdout (PNG)
background() {
  local class="$1" w="$2" h="$3" seed="$4"
  case "$class" in
    dimcloud) convert -size "${w}x${h}" -seed "$seed" plasma:'#2a3446'-'#5a6478' -blur 0x12 \
                -colorspace Gray -level 0%,100%,0.8 -fill '#304050' -colorize 25% png:- ;;
    brightcloud) convert -size "${w}x${h}" -seed "$seed" plasma:'#8090b0'-'#f4f4fa' -blur 0x10 \
                -colorspace Gray -fill '#a8c4e8' -colorize 18% png:- ;;
    sunset) convert \( -size "${w}x${h}" gradient:'#f6a050'-'#3a1e48' \) \
                \( -size "${w}x${h}" -seed "$seed" plasma:grey30-grey70 -blur 0x14 -colorspace Gray -colorspace sRGB -type TrueColor \) \
                -compose Overlay -composite \
                -fill '#ffe6a8' -draw "circle $((w*2/3)),$((h/3)) $((w*2/3+h/5)),$((h/3))" -blur 0x3 png:- ;;
    grain) convert -size "${w}x${h}" -seed "$seed" plasma:'#404040'-'#8a8070' -blur 0x10 \
                -attenuate 1.4 +noise Gaussian -colorspace Gray png:- ;;
    night) convert -size "${w}x${h}" gradient:'#141c30'-'#04060a' -seed "$seed" \
                -fill '#fff2c0' -draw "circle $((w/7)),$((h/4)) $((w/7+h/12)),$((h/4))" \
                -fill '#e8c070' -draw "rectangle $((w*5/6)),$((h/2)) $((w*5/6+10)),$((h/2+16))" \
                -fill '#c0d0ff' -draw "point $((w/2)),$((h/8))" -draw "point $((w/3)),$((h/6))" -blur 0x1 png:- ;;
    fog) convert -size "${w}x${h}" -seed "$seed" plasma:grey40-grey65 -blur 0x16 -colorspace Gray \
                -level 5%,95% -evaluate Add 2% png:- ;;
  esac
}

# name class width height scale font size fill look(outline|shadow) text-line...
scene() {
  local name="$1" class="$2" w="$3" h="$4" scale="$5" font="$6" size="$7" fill="$8" look="$9"
  shift 9
  local en="$1"
  shift
  local text
  text="$(printf '%s\n' "$@")"
  text="${text%$'\n'}"
  local bw bh
  bw="$(awk -v a="$w" -v s="$scale" 'BEGIN{printf "%d", a/s}')"
  bh="$(awk -v a="$h" -v s="$scale" 'BEGIN{printf "%d", a/s}')"
  local seed
  seed="$(printf '%s' "$name" | cksum | cut -d' ' -f1)"
  local common=(-font "$font" -pointsize "$size" -gravity center -interline-spacing $((size / 3)))
  local shade
  case "$look" in
    outline) shade=(-stroke '#0c0c0c' -strokewidth $((size / 8 + 2)) -fill '#0c0c0c' -annotate +0+0 "$text") ;;
    shadow) shade=(\( -size "${bw}x${bh}" xc:none "${common[@]}" -stroke '#000000' -strokewidth $((size / 10 + 1))
                     -fill '#000000' -annotate +2+3 "$text" -blur 0x2 \) -composite) ;;
  esac
  background "$class" "$bw" "$bh" "$seed" | convert png:- "${common[@]}" "${shade[@]}" -stroke none \
    -fill "$fill" -annotate +0+0 "$text" -resize "${w}x${h}!" -blur 0x0.7 \
    -depth 8 -strip -define png:exclude-chunks=date,time "$scenes/$name.png"
  printf '%s\n' "$@" > "$scenes/$name.txt"
  printf '%s\n' "$en" > "$scenes/$name.en"
}

s="$dejavu/DejaVuSans.ttf"; sb="$dejavu/DejaVuSans-Bold.ttf"; ns="$noto/NotoSans-Regular.ttf"
nb="$noto/NotoSans-Bold.ttf"; nsr="$noto/NotoSerif-Regular.ttf"
l2001="The rain is back over the harbor. I hate nights like this."
l2004="I heard they pulled the wreck up at midnight."
l2007="Nothing at Ashgrove Pier is a coincidence."
l2008="Inspector Hale wants to see both of us before dawn."
l2010="I always do. What kind of detective forgets a notebook?"
l3001="The Lantern Tavern closed earlier than usual."
l3002="Mira keeps polishing a glass that has been clean for ages."
l3003="I didn't see anything, Detective. I just pour drinks."
l3005="Old Tomas sits in that corner every night. Ask him."
l3008="I believe what I see. And I see him shaking."

scene dimcloud_1_colon dimcloud 1280 200 1.0 "$ns" 28 white outline "$l2004" "Detective: $l2004"
scene dimcloud_2_wrap dimcloud 1600 260 1.25 "$sb" 24 white shadow "$l3002" \
  "Mira keeps polishing a glass" "that has been clean for ages."
scene dimcloud_3_name_line dimcloud 1920 300 1.5 "$nb" 22 '#f4e68a' outline "$l3005" "Mira" "$l3005"
scene brightcloud_1_colon brightcloud 1280 200 0.75 "$sb" 34 white outline "$l3008" "Detective: $l3008"
scene brightcloud_2_none brightcloud 1600 240 1.0 "$ns" 30 white outline "$l3001" "$l3001"
scene brightcloud_3_name_line brightcloud 1920 300 1.25 "$nsr" 26 '#fff4c0' outline "$l2008" "Partner" "$l2008"
scene sunset_1_none sunset 1280 200 1.0 "$s" 26 white outline "$l2007" "$l2007"
scene sunset_2_name_line sunset 1600 260 1.25 "$nb" 24 white shadow "$l2001" "Detective" "$l2001"
scene sunset_3_wrap sunset 1920 300 1.5 "$ns" 22 '#fff0b0' outline "$l3003" \
  "I didn't see anything, Detective." "I just pour drinks."
scene grain_1_colon grain 1280 200 0.8 "$nb" 32 white outline "$l3003" "Mira: $l3003"
scene grain_2_wrap grain 1600 260 1.0 "$s" 28 white outline "$l2010" \
  "I always do. What kind of detective" "forgets a notebook?"
scene grain_3_none grain 1920 300 1.5 "$sb" 22 white shadow "$l3005" "$l3005"
scene night_1_name_line night 1280 200 1.0 "$ns" 26 white shadow "$l2004" "Detective" "$l2004"
scene night_2_colon night 1600 260 1.25 "$nsr" 24 '#f2e27a' outline "$l2008" "Partner: $l2008"
scene night_3_wrap night 1920 300 1.5 "$nb" 22 white outline "$l2001" \
  "The rain is back over the harbor." "I hate nights like this."
scene fog_1_none fog 1280 200 1.0 "$ns" 28 white outline "$l3001" "$l3001"
scene fog_2_colon fog 1600 260 1.25 "$s" 24 white outline "$l3008" "Detective: $l3008"
scene fog_3_name_line fog 1920 300 1.5 "$nb" 22 '#fff2b8' outline "$l2007" "Detective" "$l2007"
scene fog_4_wrap fog 1600 240 0.75 "$sb" 36 white shadow "$l3002" \
  "Mira keeps polishing a glass" "that has been clean for ages."
scene fog_5_colon fog 1280 200 1.0 "$nsr" 26 white outline "$l2010" "Detective: $l2010"
scene fog_6_name_line fog 1920 300 1.25 "$ns" 26 white outline "$l3003" "Mira" "$l3003"
