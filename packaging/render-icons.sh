#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the emblem (orvalis.svg) into the PNG sizes the program shows: run it after changing
# the SVG and commit the pictures. Needs ImageMagick with an SVG reader.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p icons
for size in 16 32 40 48 64; do
  convert -background none -density 576 orvalis.svg -resize "${size}x${size}" -strip -depth 8 \
          "PNG32:icons/orvalis-$size.png"
done
