// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text from elsewhere (a sound server's names and descriptions) made safe to print as part of
// one line on a terminal: nothing in it can end the line, split it at a tab, or reach the
// terminal as a control sequence.
#include <string>
#include <string_view>

namespace orvalis {

// `text` (UTF-8) with every control character written as a visible escape: "\n", "\r" and "\t",
// other C0 characters and DEL as "\x1b" and the like, C1 characters and the Unicode line,
// paragraph and bidirectional controls as "\u009b" and the like, each byte that is not valid
// UTF-8 as "\xff", and a backslash itself as "\\", so an escape in the output always means one of
// these. Printable characters of any script are kept as they are.
std::string terminal_text(std::string_view text);

}  // namespace orvalis
