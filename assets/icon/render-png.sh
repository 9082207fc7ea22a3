#!/bin/sh
# Renders the icon's PNG sizes from vistrello.svg (rsvg-convert, from librsvg2-bin). The PNGs
# are committed; run this again after changing the SVG.
set -eu
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256 512; do
  rsvg-convert --width "$size" --height "$size" vistrello.svg -o "vistrello-$size.png"
done
