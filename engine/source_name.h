// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one source name with a meaning of its own beside the sound server's names: "app:" and an
// application's name, what that application plays. The settings keep it, the command line takes
// it, the capture follows it and the windows show it.
#include <string_view>

namespace orvalis {

inline constexpr std::string_view kApplicationSourcePrefix = "app:";

// The application named by an "app:NAME" source; empty for any other source (and for "app:").
constexpr std::string_view application_of(std::string_view source) {
    return source.starts_with(kApplicationSourcePrefix)
               ? source.substr(kApplicationSourcePrefix.size())
               : std::string_view();
}

}  // namespace orvalis
