#!/usr/bin/env bash
# Lays the six icons out on one PNG to look at: on a light and a dark
# background, each at 100% and enlarged with square pixels.
# Usage: contact_sheet.sh ICON_DIR OUTPUT.png   (ICON_DIR holds icon-<size>.png)
set -euo pipefail
dir=$1
out=$2
sizes=(256 64 48 32 24 16)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One strip per background: the icons at 100%, bottom-aligned with gaps, then
# each enlarged by a whole factor to about 256 pixels.
strip() {  # strip BACKGROUND NAME
    local bg=$1 name=$2 actual=() enlarged=()
    for s in "${sizes[@]}"; do
        actual+=("$dir/icon-$s.png")
        enlarged+=("(" "$dir/icon-$s.png" -scale "$((256 / s * 100))%" ")")
    done
    convert -background "$bg" "${actual[@]}" -gravity west -splice 24x0 -gravity south +append \
        -bordercolor "$bg" -border 12 "$work/$name-actual.png"
    convert -background "$bg" "${enlarged[@]}" -gravity west -splice 24x0 -gravity south +append \
        -bordercolor "$bg" -border 12 "$work/$name-enlarged.png"
    convert -background "$bg" "$work/$name-actual.png" "$work/$name-enlarged.png" \
        -gravity west -append "$work/$name.png"
}

strip "#f3f3f3" light
strip "#202020" dark
mkdir -p "$(dirname "$out")"
convert "$work/light.png" "$work/dark.png" -append +repage "$out"
echo "contact sheet: $out"
