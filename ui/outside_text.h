// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text from outside the program (a sound server's names and descriptions, an application's name,
// a stored or typed source) made ready for a window: every control character written visibly,
// as the terminal listing writes it ("\n", "\x1b", "\u202e"), so nothing in it can start a line
// or reorder one, and a long text cut short with an ellipsis. Drawn or set as plain text it
// shows as it stands; a tooltip needs outside_tooltip, since Qt takes a tooltip that looks like
// markup for markup.
#include <QString>
#include <string_view>

namespace orvalis {

// Characters of the shown text beyond which it is cut (the ellipsis included).
inline constexpr int kShownCharacters = 120;
// Where a text is shown whole, in a tooltip, up to this many.
inline constexpr int kTipCharacters = 1000;

QString shown_outside_text(std::string_view utf8, int max_characters = kShownCharacters);

// `shown` (a text already made visible, or the program's own) as a tooltip that Qt shows
// character for character: escaped markup, so "<img src=…>" is those characters and loads
// nothing.
QString plain_tooltip(const QString& shown);

}  // namespace orvalis
