// SPDX-License-Identifier: GPL-3.0-or-later
#include "number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "meter_state.h"

namespace orvalis {
namespace {

// Checks the conversions between text and numbers: decimal text to double, double to text with
// fifteen significant digits, and decimal or hexadecimal text to a 32-bit decay. Most tests run a
// table of cases, with accepted and refused forms kept apart, and one compares random texts with
// the standard library. The decimal functions take the separator from the caller, so the same text
// may convert under one separator and fail under another. The cases share no state and can run in
// any order.
TEST(decimal_text, accepted_forms_convert) {
    struct Case {
        std::string text;
        double value;
    };
    // A missing part counts as zero, so a lone separator is 0 and an exponent without digits
    // changes nothing. Size is judged on the final value, not on its parts: 41 zeros and a 1 after
    // the point make 1E-42, which E42 brings back to 1, and a zero mantissa stays 0 under an
    // enormous exponent. Values too small for a double become 0.
    const Case cases[] = {
        {"-12", -12},
        {"  -12  ", -12},
        {"+4", 4},
        {"007", 7},
        {"1.5", 1.5},
        {".5", 0.5},
        {"5.", 5},
        {".", 0},
        {"-.", 0},
        {"1E", 1},
        {"1e3", 1000},
        {"1E+2", 100},
        {"2.5E-1", 0.25},
        {"1E-", 1},
        {".E5", 0},
        {"1.7976931348623157E308", 1.7976931348623157e308},
        {"1E-400", 0},
        {"0E99999999999999999999", 0},
        {"0." + std::string(41, '0') + "1E42", 1},
        {std::string(400, '0') + "1", 1},
    };
    for (const Case& c : cases) {
        const std::optional<double> v = convert_decimal(c.text, ".");
        ASSERT_TRUE(v.has_value()) << '"' << c.text << '"';
        // Compares exactly, without a tolerance, so an error in the last bit fails.
        EXPECT_EQ(*v, c.value) << '"' << c.text << '"';
    }
}

TEST(decimal_text, other_forms_do_not_convert) {
    // Spaces may surround a number but not split it, and tabs or line ends are refused even at the
    // edges. Unlike underflow, overflow is a failure: 1.8E308 lies just above the largest double.
    const std::string cases[] = {
        "",
        " ",
        "-",
        "+",
        "abc",
        "1 2",
        "- 1",
        "+-1",
        "1..2",
        "1.2.3",
        "E5",
        "e",
        "1E5.",
        "1E 5",
        "1 E5",
        "1E++5",
        "\t1",
        "1\n",
        "1,5",
        "0x10",
        "1E309",
        "1.8E308",
        "-1E309",
        "1E99999999999999999999",
        "1" + std::string(400, '0'),
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(convert_decimal(text, ".").has_value()) << '"' << text << '"';
    }
}

// Short texts take a quicker road than long ones; both must round as the library does.
TEST(decimal_text, values_round_like_the_library_conversion) {
    // The fixed seed produces the same sequence of generator values on each run, so a failure can
    // be repeated.
    std::mt19937 rng(99);
    const auto digits = [&](int count) {
        std::string d;
        for (int k = 0; k < count; ++k) d.push_back(static_cast<char>('0' + rng() % 10));
        return d;
    };
    for (int n = 0; n < 3000; ++n) {
        std::string text = rng() % 2 ? "-" : "";
        // Up to 18 digits before the point and 12 after it reach well past the 17 a double can
        // need, so rounding matters.
        text += digits(1 + static_cast<int>(rng() % 18));
        if (rng() % 2) text += "." + digits(1 + static_cast<int>(rng() % 12));
        if (rng() % 2) text += (rng() % 2 ? "e-" : "e") + std::to_string(rng() % 40);
        double expected = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
        // Exponents stay within -39 to 39, so no text leaves the range of a double and the library
        // must accept each one.
        ASSERT_EQ(r.ec, std::errc{});
        const std::optional<double> got = convert_decimal(text, ".");
        ASSERT_TRUE(got.has_value()) << text;
        ASSERT_EQ(*got, expected) << text;
    }
}

TEST(decimal_text, the_separator_is_the_callers_first_character) {
    EXPECT_EQ(convert_decimal("-12,5", ","), -12.5);
    EXPECT_FALSE(convert_decimal("-12.5", ",").has_value());
    EXPECT_EQ(convert_decimal(",", ","), 0.0);
    // A separator of more than one byte, and a longer text of which only the first character
    // counts.
    EXPECT_EQ(convert_decimal("3\u066B25", "\u066B"), 3.25);
    // U+066B is the two bytes D9 AB in UTF-8. The first byte alone must not pass for the
    // separator.
    EXPECT_FALSE(convert_decimal("3\xD9"
                                 "25",
                                 "\u066B")
                     .has_value());
    EXPECT_EQ(convert_decimal("3,25", ",."), 3.25);
    // Only the comma is the separator here, so the point after it is a stray character.
    EXPECT_FALSE(convert_decimal("3,.25", ",.").has_value());
    EXPECT_EQ(convert_decimal("3.25", ""), 3.25);
}

// Rounding to fifteen digits comes before the choice of form: 999999999999999.9 rounds up to 1E15
// and so turns scientific, while 999999999999999 stays fixed. On the small side 0.0001 is still
// fixed and 0.00001 is not. Trailing zeros, a plus sign in the exponent and the sign of a negative
// zero are dropped.
TEST(general_format, fifteen_digits_fixed_or_scientific) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {4, "4"},
        {4.5, "4.5"},
        {0.5, "0.5"},
        {-8, "-8"},
        {100, "100"},
        {0, "0"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {-2.0 / 3, "-0.666666666666667"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00001, "1E-5"},
        {-1.25e-7, "-1.25E-7"},
        {999999999999999, "999999999999999"},
        {1e15, "1E15"},
        {123456789012345678.0, "1.23456789012346E17"},
        {1.5e20, "1.5E20"},
        {-1e300, "-1E300"},
        {12345.678, "12345.678"},
        {std::nextafter(1.0, 0.0), "1"},
        {999999999999999.9, "1E15"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_general(c.value, "."), c.text) << c.value;
    EXPECT_EQ(format_general(4.5, ","), "4,5");
    EXPECT_EQ(format_general(1.5e20, ","), "1,5E20");
}

TEST(decay_text, decimal_and_hexadecimal_forms) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Hexadecimal digits fill the 32 bits as they stand, so $FFFFFFFF is -1, and a minus sign then
    // negates the result. Negating $80000000 gives the same bits again, the smallest value.
    const Case cases[] = {
        {"2", 2},
        {" 2", 2},
        {"   +2", 2},
        {"-3", -3},
        {"0", 0},
        {"000123", 123},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"$A", 10},
        {"$a", 10},
        {"x1f", 31},
        {"X1F", 31},
        {"0x10", 16},
        {"0X10", 16},
        {" $FFFFFFFF", -1},
        {"$80000000", std::numeric_limits<std::int32_t>::min()},
        {"0x7FFFFFFF", std::numeric_limits<std::int32_t>::max()},
        {"-$A", -10},
        {"-$80000000", std::numeric_limits<std::int32_t>::min()},
    };
    for (const Case& c : cases) {
        // No case expects 99, so a conversion that reports success without writing its result is
        // caught.
        std::int32_t d = 99;
        EXPECT_TRUE(convert_decay(c.text, d)) << '"' << c.text << '"';
        EXPECT_EQ(d, c.value) << '"' << c.text << '"';
    }
}

TEST(decay_text, other_forms_do_not_convert) {
    // A sign goes only before the prefix ("$-1" is no number), and one prefix is all.
    const char* const cases[] = {
        "",           " ",   "x",    "$",          "0x",          "2 ",
        "+",          "- 2", "+-2",  "2147483648", "-2147483649", "99999999999999999999",
        "$123456789", "$G",  "1.5",  "\t2",        "0x 1",        "$ A",
        "2a",         "1e2", "0x1g", "$-1",        "0x+1",        "x-A",
        "$0x1",
    };
    for (const char* text : cases) {
        std::int32_t d = 99;
        EXPECT_FALSE(convert_decay(text, d)) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace orvalis
