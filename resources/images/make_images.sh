#!/bin/sh
# Draws the pictures of the game list pages with ImageMagick 6 (`convert`). The results are
# committed beside this script; run it again only to change a picture:
#   sh resources/images/make_images.sh
# Needs the DejaVu and WenQuanYi Micro Hei fonts (fonts-dejavu-core, fonts-wqy-microhei).
#
# The row badge of the "new" kind is named "new.gif" in the pages while the picture set calls it
# "New.gif"; Linux file names are case-sensitive, so both names are shipped with the same bytes.
set -eu
cd "$(dirname "$0")"

LATIN=DejaVu-Sans-Bold
CJK=WenQuanYi-Micro-Hei
# No time stamps in the files, so drawing them again gives the same bytes.
PNG="-strip -depth 8 -define png:exclude-chunks=date,time"

GOLD='#ffc13d'
GOLD_LIGHT='#fef3d8'
GOLD_DEEP='#9a6410'

# The list panel: a deep charcoal gradient with a gold hairline frame and a warm glow at the top.
convert -size 880x640 gradient:'#1d1d25'-'#0c0c10' \
  \( -size 880x360 -define gradient:radii=470,170 \
     radial-gradient:'rgba(255,193,61,0.18)'-'rgba(255,193,61,0)' \) \
  -geometry +0-180 -composite \
  -fill none -stroke '#3d3018' -strokewidth 1 -draw 'rectangle 0.5,0.5 879.5,639.5' \
  -stroke '#6b4d17' -draw 'line 40,0.5 840,0.5' \
  $PNG ListBG.png

# One row: a dark horizontal gradient, a faint top highlight, a bronze bottom rule and a dim amber
# notch on the left where the badge sits.
convert -size 36x880 gradient:'#26262f'-'#15151a' -rotate -90 \
  -fill '#30303a' -draw 'line 0,0 879,0' \
  -fill '#3a2d14' -draw 'line 0,35 879,35' \
  -fill '#7a5412' -draw 'rectangle 0,6 2,29' \
  $PNG ItemBG.png

# The highlighted ("dynamic") row: a warm amber gradient with a light sweep that runs across it.
convert -size 36x880 gradient:'#4a2c0c'-'#1b130b' -rotate -90 \
  -fill '#6a4a1a' -draw 'line 0,0 879,0' \
  -fill "$GOLD_DEEP" -draw 'line 0,35 879,35' \
  -fill "$GOLD" -draw 'rectangle 0,6 2,29' \
  new_row_base.miff
convert -size 36x160 gradient:'rgba(255,214,120,0)'-'rgba(255,214,120,0.22)' -rotate -90 \
  \( +clone -flop \) +append \
  new_row_sweep.miff
frames=""
for x in -320 -120 80 280 480 680 880 1080; do
  convert new_row_base.miff new_row_sweep.miff -geometry +${x}+0 -composite \
    "new_row_$x.miff"
  frames="$frames new_row_$x.miff"
done
# shellcheck disable=SC2086
convert -delay 14 -loop 0 $frames -layers Optimize ItemNewBG.gif
rm -f new_row_*.miff

# The selected row's mask: a gold frame with a soft inner glow and an arrow on the left; the
# inside stays transparent so the row shows through.
convert -size 36x880 gradient:'rgba(255,193,61,0.30)'-'rgba(255,193,61,0.04)' -rotate -90 \
  -fill none -stroke "$GOLD" -strokewidth 1 -draw 'rectangle 0.5,0.5 879.5,35.5' \
  -stroke none -fill "$GOLD" -draw 'polygon 8,11 17,18 8,25' \
  $PNG ItemSelectBG.png

# The select button: a rounded gold bar with a dark engraved label.
convert -size 86x26 gradient:'#ffe08a'-'#c27f0e' \
  \( +clone -alpha transparent -fill white -draw 'roundrectangle 0,0 85,25 7,7' \) \
  -compose CopyOpacity -composite -compose Over \
  -fill none -stroke '#7a4d08' -strokewidth 1 -draw 'roundrectangle 0.5,0.5 85.5,25.5 7,7' \
  -stroke 'rgba(255,255,255,0.55)' -draw 'line 8,2 77,2' -stroke none \
  -font "$CJK" -pointsize 13 -gravity center \
  -fill 'rgba(255,240,200,0.6)' -annotate +0+1 '进入游戏' \
  -fill '#3a2205' -annotate +0+0 '进入游戏' \
  $PNG btn_select.png

# The home-page icon: a gold house on a dark rounded tile.
convert -size 35x22 xc:none \
  -fill '#24242c' -stroke '#6b4d17' -strokewidth 1 -draw 'roundrectangle 0.5,0.5 34.5,21.5 5,5' \
  -stroke none -fill "$GOLD" -draw 'polygon 17.5,3 27,11 8,11' \
  -draw 'rectangle 11,11 24,18' \
  -fill '#24242c' -draw 'rectangle 16,13 19,18' \
  -fill "$GOLD_LIGHT" -draw 'rectangle 21,6 23,9' \
  $PNG guanwang.png

# The details label.
convert -size 60x22 xc:none \
  -fill '#1e1e26' -stroke "$GOLD" -strokewidth 1 -draw 'roundrectangle 0.5,0.5 59.5,21.5 5,5' \
  -stroke none -font "$CJK" -pointsize 13 -gravity center -fill "$GOLD_LIGHT" \
  -annotate +0+0 '详情' \
  $PNG xiangqing.png

# badge WIDTH HEIGHT TOP BOTTOM OUTLINE TEXT-COLOUR FONT SIZE TEXT OUTPUT: a rounded badge with a
# vertical gradient and a centred label.
badge() {
  w=$1 h=$2 top=$3 bottom=$4 outline=$5 ink=$6 font=$7 size=$8 text=$9
  shift 9
  out=$1
  convert -size "${w}x${h}" gradient:"$top"-"$bottom" \
    \( +clone -alpha transparent -fill white \
       -draw "roundrectangle 0,0 $((w - 1)),$((h - 1)) 4,4" \) \
    -compose CopyOpacity -composite -compose Over \
    -fill none -stroke "$outline" -strokewidth 1 \
    -draw "roundrectangle 0.5,0.5 $((w - 1)).5,$((h - 1)).5 4,4" -stroke none \
    -font "$font" -pointsize "$size" -gravity center \
    -fill 'rgba(0,0,0,0.45)' -annotate +0+1 "$text" \
    -fill "$ink" -annotate +0+0 "$text" \
    "$out"
}

# "NEW": a red-orange badge that pulses brighter.
badge 34 16 '#ff7a3c' '#c4200c' '#ffd0a0' white "$LATIN" 9 NEW new_a.miff
badge 34 16 '#ffb15c' '#e8421a' '#fff0c0' '#fff8e0' "$LATIN" 9 NEW new_b.miff
convert new_a.miff $PNG New.png
convert -delay 45 -loop 0 new_a.miff new_b.miff -layers Optimize New.gif
cp New.gif new.gif

# "HOT": a flame-red badge that flickers.
badge 27 14 '#ffb347' '#d8190c' '#ffe1a0' white "$LATIN" 8 HOT hot_a.miff
badge 27 14 '#ffd36b' '#f0401a' '#fff3c8' '#fffbe6' "$LATIN" 8 HOT hot_b.miff
convert -delay 30 -loop 0 hot_a.miff hot_b.miff hot_a.miff hot_b.miff -layers Optimize hot.gif

# "荐": the recommended badge, a gold tag with a dark red glyph and a small star.
convert -size 38x20 xc:none \
  \( -size 38x20 gradient:'#ffe08a'-'#d08a12' \) \
  \( -size 38x20 xc:none -fill white -draw 'polygon 0,0 31,0 37,10 31,19 0,19' \) \
  -delete 0 -compose CopyOpacity -composite -compose Over \
  -fill none -stroke '#7a4d08' -strokewidth 1 -draw 'polygon 0.5,0.5 30.5,0.5 36.5,10 30.5,19.5 0.5,19.5' \
  -stroke none -fill '#8c1406' -draw 'polygon 5,6 6,8.5 8.5,8.5 6.5,10 7.3,12.5 5,11 2.7,12.5 3.5,10 1.5,8.5 4,8.5' \
  -font "$CJK" -pointsize 14 -gravity center -fill '#8c1406' -annotate +3+0 '荐' \
  $PNG jp.png

rm -f new_a.miff new_b.miff hot_a.miff hot_b.miff
