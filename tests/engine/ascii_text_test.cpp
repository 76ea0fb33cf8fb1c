// SPDX-License-Identifier: GPL-3.0-or-later
#include "ascii_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvalis {
namespace {

TEST(ascii_text, only_the_ascii_letters_have_another_case) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"", "", true},
        {"OnTop", "ontop", true},
        {"AZaz", "azAZ", true},
        {"Acolor", "AColor", true},
        {"left", "lef", false},
        // The neighbours of the letters: a rule that sets bit 5 would join each pair.
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        // Letters beyond ASCII match only themselves, byte for byte.
        {"\xC3\x89", "\xC3\xA9", false},  // É, é
        {"Caf\xC3\xA9", "CAF\xC3\xA9", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(ascii_lower(c.a) == ascii_lower(c.b), c.same) << c.a << " / " << c.b;
    }
    EXPECT_EQ(ascii_lower("OnTop \xC3\x84 @[Z]"), "ontop \xC3\x84 @[z]");
}

TEST(ascii_text, hex_is_digits_alone_in_either_case_and_written_in_lower_case) {
    struct Case {
        std::string digits;
        std::size_t max_digits;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"0", 8, 0u},
        {"ff", 2, 0xFFu},
        {"aBcDeF12", 8, 0xABCDEF12u},
        {"FFFFFFFF", 8, 0xFFFFFFFFu},
        {"00000001", 8, 1u},
        // Digits beyond the count, even zeros in front.
        {"100", 2, std::nullopt},
        {"000000001", 8, std::nullopt},
        // Nothing but digits: no sign, prefix, blank or other letter.
        {"", 8, std::nullopt},
        {"-1", 8, std::nullopt},
        {"+1", 8, std::nullopt},
        {"0x1", 8, std::nullopt},
        {"x1", 8, std::nullopt},
        {" 1", 8, std::nullopt},
        {"1 ", 8, std::nullopt},
        {"1g", 8, std::nullopt},
        {"\xEF\xBC\x91", 8, std::nullopt},  // a full-width one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_hex(c.digits, c.max_digits), c.value) << c.digits;
    }
    EXPECT_EQ(format_hex(0, 8), "00000000");
    EXPECT_EQ(format_hex(0xABCDEF12u, 8), "abcdef12");
    EXPECT_EQ(format_hex(0x1B, 2), "1b");
    EXPECT_EQ(format_hex(0x9B, 4), "009b");
    EXPECT_EQ(format_hex(0x2069, 4), "2069");
}

}  // namespace
}  // namespace orvalis
