// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ASCII text as files and terminals have it, whatever the locale.
//
// Letter case as the settings' value names know it: only the letters A to Z have another case,
// and every other byte (UTF-8 ones included) matches only itself.
//
// Hex digits: 0 to 9 and a to f, read in either case and written in lower case.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvalis {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
    return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// 1 to `max_digits` (at most 8) hex digits and nothing else: no sign, no "0x", no blank.
inline std::optional<std::uint32_t> parse_hex(std::string_view digits, std::size_t max_digits) {
    if (digits.empty() || digits.size() > max_digits) return std::nullopt;
    std::uint32_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value, 16);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// `value` in lower-case hex digits, with zeros in front to make `width` of them.
inline std::string format_hex(std::uint32_t value, std::size_t width) {
    char digits[8];
    const char* end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    const auto count = static_cast<std::size_t>(end - digits);
    std::string out(width > count ? width - count : 0, '0');
    out.append(digits, count);
    return out;
}

}  // namespace orvalis
