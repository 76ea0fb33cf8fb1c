// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place the program writes to its standard error, whichever part has something to say,
// so that every line reads alike. The parts below the program (capture, settings) hand their
// reasons up instead of printing.
#include <string_view>

namespace orvalis {

// "orvalis: " and `message` (UTF-8, one line or more), then a newline, in one write.
void report_diagnostic(std::string_view message);

}  // namespace orvalis
