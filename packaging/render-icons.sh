#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the emblem (orvalis.svg) into the PNG sizes the program shows (16 to 64) and the larger
# ones the icon theme is given (128, 256): run it after changing the SVG and commit the
# pictures. Needs ImageMagick with an SVG reader (on Debian, libmagickcore-6.q16-6-extra).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p icons
for size in 16 32 40 48 64 128 256; do
  convert -background none -density 576 orvalis.svg -resize "${size}x${size}" -strip -depth 8 \
          "PNG32:icons/orvalis-$size.png"
done
