// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the window system the toolkit is about to use answers, asked before the toolkit is
// made: Qt ends a program it finds no display for with an abort and advice to reinstall, which
// tells someone logged in over ssh nothing.
#include <optional>
#include <string>

namespace orvalis {

struct DisplayRequest {
    // The platforms Qt tries, in order, as -platform or QT_QPA_PLATFORM give them ("xcb;wayland",
    // "offscreen", "xcb:arguments"); empty for Qt's default, X11.
    std::string platforms;
    // -display's value, which the X11 platform takes before DISPLAY; empty when not given.
    std::string x_display;
};

// Why none of the platforms asked for can show a window, one line (outside text escaped);
// nothing when one can. X11 and Wayland are tried as their platforms would connect; any other
// platform (offscreen, a framebuffer) is the toolkit's to judge.
std::optional<std::string> display_problem(const DisplayRequest& request);

}  // namespace orvalis
