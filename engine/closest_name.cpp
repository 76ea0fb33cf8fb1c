// SPDX-License-Identifier: GPL-3.0-or-later
#include "closest_name.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

#include "ascii_text.h"

namespace orvalis {

namespace {

// Past this many bytes a text is no typing slip, and the distance's cost grows with the square.
constexpr std::size_t kLongestCompared = 256;

// Levenshtein distance, ASCII case aside, over bytes.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]);
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool starts_with_ignoring_case(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && ascii_iequals(text.substr(0, start.size()), start);
}

}  // namespace

std::optional<std::string_view> closest_name(std::string_view typed,
                                             std::span<const NamedEntry> entries) {
    if (typed.empty()) return std::nullopt;
    for (const NamedEntry& e : entries) {
        if (ascii_iequals(e.name, typed)) return e.name;
    }
    for (const NamedEntry& e : entries) {
        if (!e.description.empty() && ascii_iequals(e.description, typed)) return e.name;
    }
    if (typed.size() <= kLongestCompared) {
        const NamedEntry* nearest = nullptr;
        std::size_t least = typed.size() / 3 + 1;  // a distance must come below this
        for (const NamedEntry& e : entries) {
            if (e.name.size() > kLongestCompared) continue;
            const std::size_t d = edit_distance(typed, e.name);
            if (d < least) {
                least = d;
                nearest = &e;
            }
        }
        if (nearest != nullptr) return nearest->name;
    }
    if (typed.size() < 3) return std::nullopt;
    const NamedEntry* started = nullptr;
    for (const NamedEntry& e : entries) {
        if (!starts_with_ignoring_case(e.name, typed)) continue;
        if (started != nullptr) return std::nullopt;  // more than one: no guess
        started = &e;
    }
    if (started != nullptr) return started->name;
    return std::nullopt;
}

}  // namespace orvalis
