// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics.h"

#include <cstdio>
#include <string>

namespace orvalis {

void report_diagnostic(std::string_view message) {
    std::string line = "orvalis: ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace orvalis
