// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The name a person probably meant when the one typed names nothing the program knows: for a
// "did you mean" hint after a misspelt source.
#include <optional>
#include <span>
#include <string_view>

namespace orvalis {

struct NamedEntry {
    std::string_view name;
    std::string_view description;  // what a list shows beside the name; may be empty
};

// The entry's name that `typed` most likely means, first rule first: a name written in another
// case (ASCII letters); a description given in its place, in any case; the nearest name by edit
// distance (case aside) when that is at most a third of the typed length, the first of equals;
// the one name that starts with `typed` (three characters at least, case aside). Nothing when no
// rule gives one.
std::optional<std::string_view> closest_name(std::string_view typed,
                                             std::span<const NamedEntry> entries);

}  // namespace orvalis
