// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The toolkit's own command-line options, as Qt 6 takes them off the command line when the
// application is made: QCoreApplication, QGuiApplication, QApplication and the X11 platform
// each take theirs, by exact name, with one dash or two, the value as the next word.
//
// Qt offers no public list of them (--help-all prints most through a private call, without the
// widgets' ones), and the program must know them before it makes its application, to answer
// --help, --version and a wrong command line without a display. So this is the one list, held
// against Qt from both sides: a test makes the installed Qt's application with each entry and
// sees it take the option, and its value when it has one, off the command line; the end-to-end
// tests see every option --help-all prints taken as the toolkit's.
#include <string_view>

namespace orvalis {

struct ToolkitOption {
    const char* name;
    const char* value;  // the value's name; nullptr for a switch
    const char* help;   // for --help-all where Qt does not list the option itself
};

inline constexpr ToolkitOption kToolkitOptions[] = {
    {"qmljsdebugger", "value", nullptr},
    {"platform", "name", nullptr},
    {"platformpluginpath", "path", nullptr},
    {"platformtheme", "theme", nullptr},
    {"plugin", "plugin", nullptr},
    {"qwindowgeometry", "geometry", nullptr},
    {"qwindowicon", "icon", nullptr},
    {"qwindowtitle", "title", nullptr},
    {"reverse", nullptr, nullptr},
    {"session", "session", nullptr},
    {"style", "style", "The widget style, such as fusion."},
    {"stylesheet", "file", "A style sheet for the widgets."},
    {"testability", nullptr, "Loads the testability library of test tools."},
    {"widgetcount", nullptr, "Prints at the end how many widgets were left (debugging helper)."},
    // The X11 platform's.
    {"display", "display", nullptr},
    {"name", "name", nullptr},
    {"nograb", nullptr, nullptr},
    {"dograb", nullptr, nullptr},
    {"visual", "id", nullptr},
    {"geometry", "geometry", nullptr},
    {"icon", "icon", nullptr},
    {"title", "title", nullptr},
};

// The entry of the option named (without its dashes); nullptr for any other name.
constexpr const ToolkitOption* toolkit_option(std::string_view name) {
    for (const ToolkitOption& option : kToolkitOptions) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

}  // namespace orvalis
