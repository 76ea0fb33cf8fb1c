// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The windows name the fonts of their first platform; these give each a metric-compatible face
// here. Call install_font_substitutes before the first widget is made.
#include <QFont>

namespace orvalis {

void install_font_substitutes();

// A font of `pixels` pixels height, as the windows give their fonts.
QFont pixel_font(int pixels, const char* family = "MS Sans Serif", bool bold = false);

}  // namespace orvalis
