// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration text: any bytes, with one of a few separators. The divisor is at least 1, the
// headroom is present exactly when the text converts and reads back as the number it shows,
// and spaces around a text never change the outcome.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_check.h"
#include "number_text.h"
#include "scale.h"

using orvalis::fuzz::require;

// Uses the first byte to pick a decimal separator and the rest as calibration text. The result of
// calibrate is checked by itself, against the same text with spaces around it, and against
// convert_decimal, which also reads the headroom figure back. With a point as separator,
// std::from_chars serves as a second opinion. Finally the divisor, converted or fallback, drives
// table lookups over a spread of peaks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // A separator need not be one byte: the third takes two in UTF-8, and the last is empty.
    static constexpr std::string_view kSeparators[] = {".", ",", "\u066B", ""};
    const std::string_view separator = kSeparators[data[0] % std::size(kSeparators)];
    // A view with an explicit length, since the input has no terminator and may hold zero bytes;
    // an input of one byte gives an empty text.
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const orvalis::Calibration cal = orvalis::calibrate(text, separator);
    require(cal.divisor >= 1, "divisor at least 1");
    require(cal.ok == !cal.headroom.empty(), "headroom exactly when the text converts");
    if (!cal.ok) require(cal.divisor == orvalis::kZeroDbDivisor, "0 dB divisor on failure");

    const std::string spaced = "  " + std::string(text) + "   ";
    const orvalis::Calibration again = orvalis::calibrate(spaced, separator);
    require(again.ok == cal.ok, "spaces around do not change whether it converts");
    require(again.divisor == cal.divisor && again.headroom == cal.headroom,
            "spaces around do not change the result");

    if (cal.ok) {
        const std::string_view unit = " dB";
        // The size must exceed that of the unit, so the figure cut out below has at least one
        // character.
        require(cal.headroom.size() > unit.size() && cal.headroom.ends_with(unit), "ends in dB");
        const std::string_view number(cal.headroom.data(), cal.headroom.size() - unit.size());
        const std::optional<double> shown = orvalis::convert_decimal(number, separator);
        require(shown.has_value(), "the headroom figure converts back");
        const std::optional<double> c = orvalis::convert_decimal(text, separator);
        require(c.has_value(), "calibrate and convert_decimal agree");
        // A calibration of -12 gives a headroom of 4, and one of 0 gives -8.
        const double headroom = -8.0 - *c;
        // Rounding to 15 significant digits shifts a figure by at most 5e-15 of its size, so 1e-14
        // leaves room for the double arithmetic. At a calibration of -8 the headroom is 0 and the
        // match must be exact.
        require(std::fabs(*shown - headroom) <= 1e-14 * std::fabs(headroom),
                "the headroom figure holds 15 significant digits");
    }

    // Where the library's own conversion reads the whole text, the two agree.
    if (separator == ".") {
        // std::from_chars skips no leading spaces, so they are cut off first; a text of spaces
        // alone has nothing to compare.
        const std::size_t first = text.find_first_not_of(' ');
        const std::size_t last = text.find_last_not_of(' ');
        if (first != std::string_view::npos) {
            const std::string_view core = text.substr(first, last - first + 1);
            double expected = 0;
            const auto r = std::from_chars(core.data(), core.data() + core.size(), expected);
            // All three tests are needed: from_chars stops quietly at the x of "1.5x", reports a
            // figure out of range through ec, and accepts "inf" and "nan". A text it refuses, such
            // as one with a leading plus, asks nothing of convert_decimal here.
            if (r.ec == std::errc{} && r.ptr == core.data() + core.size() &&
                std::isfinite(expected)) {
                const std::optional<double> c = orvalis::convert_decimal(text, separator);
                require(c.has_value() && *c == expected, "agrees with the library conversion");
            }
        }
    }

    orvalis::ScaleTable table;
    orvalis::fill_scale_table(table);
    // The peaks run from silence to the tops of the input, middle and side ranges, so the table
    // index is tried at both ends, with and without the boost.
    for (const std::int32_t peak : {0, 1, 819, 8190, 32768, 46400, 46478}) {
        for (const auto boost : {orvalis::IndexBoost::none, orvalis::IndexBoost::times_ten}) {
            const orvalis::Level level = orvalis::lookup(table, peak, cal.divisor, boost);
            require(level >= 0 && level <= 255, "Level within 0 to 255");
        }
    }
    return 0;
}
