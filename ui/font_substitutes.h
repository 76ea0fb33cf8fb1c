#pragma once
// The windows name the fonts of their first platform; these give each a metric-compatible face
// here. Call before the first widget is made.
void install_font_substitutes();
