// SPDX-License-Identifier: GPL-3.0-or-later
// The decay text: any bytes. A text that converts converts alike after leading spaces and not at
// all with a trailing one; a decimal text converts exactly when it names a 32-bit integer; and
// whatever the decay, the bars stay within 1 to 255.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "meter_state.h"
#include "number_text.h"
#include "scale.h"

using orvalis::fuzz::require;

namespace {

// An independent reading of the decimal form: spaces, a sign, digits to the end.
bool decimal_reference(std::string_view text, std::int32_t& out) {
    // An empty text and one of spaces alone both end here as not converting.
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return false;
    std::string number;
    // std::from_chars reads a minus but refuses a plus, so only the minus is carried over: "+7"
    // becomes "7" and "-7" stays as it is.
    if (text[i] == '+' || text[i] == '-') {
        if (text[i] == '-') number = "-";
        ++i;
    }
    // For a lone sign, i equals the length, which substr allows; the digits are then empty and the
    // text is refused.
    const std::string_view digits = text.substr(i);
    // Checked before the sign is joined on, because "+-5" would otherwise pass as "-5". This also
    // refuses trailing spaces.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    number += digits;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
    // The range is left to from_chars: 2147483647 and -2147483648 pass, while 2147483648 sets ec.
    return ec == std::errc{} && end == number.data() + number.size();
}

// Looks at the prefix alone, after spaces and one optional sign, and not at whether digits follow.
// "$zz" counts as hex too, which keeps it away from decimal_reference.
bool hex_form(std::string_view text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    std::string_view rest = text.substr(start);
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
    return rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X') ||
           rest.starts_with("0x") || rest.starts_with("0X");
}

}  // namespace

// The whole input is the decay text, with no byte set aside for options, so an empty input is a
// case of its own. The text goes through the two-argument convert_decay and its spaced variants,
// then decimal_reference where it applies, and last through the one-argument form, whose result
// drives a short run of the meter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::int32_t d = 0;
    const bool ok = orvalis::convert_decay(text, d);

    std::int32_t spaced = 0;
    require(orvalis::convert_decay("   " + std::string(text), spaced) == ok,
            "leading spaces do not change whether it converts");
    if (ok) require(spaced == d, "leading spaces do not change the value");
    std::int32_t trailing = 0;
    require(!orvalis::convert_decay(std::string(text) + " ", trailing),
            "a trailing space never converts");
    // Hex texts have no independent reading here, so they are held only to the space rules and the
    // meter checks.
    if (!hex_form(text)) {
        std::int32_t expected = 0;
        const bool reference_ok = decimal_reference(text, expected);
        require(ok == reference_ok, "decimal form converts exactly when it fits 32 bits");
        if (ok) require(d == expected, "decimal value");
    }

    orvalis::ScaleTable table;
    orvalis::fill_scale_table(table);
    orvalis::MeterState state;
    // Jumping between peaks near the top of their ranges and the default ones makes the bars both
    // rise and fall.
    const orvalis::FramePeaks loud{32768, 20000, 46400, 46478};
    const orvalis::FramePeaks quiet{};
    const orvalis::Decay decay = orvalis::convert_decay(text);
    require(decay.ok == ok, "the decay is marked converted exactly when the text converts");
    require(decay.per_buffer == (ok ? d : orvalis::kDefaultDecay), "the default 2 otherwise");
    // Frames 0 and 3 are loud and each is followed by two quiet ones, so the decay acts on what
    // the state kept. The overload comes with frame 0, the side boost with even frames, and peak
    // hold with frames 4 and 5.
    for (int n = 0; n < 6; ++n) {
        const orvalis::Analysis analysis{n % 3 == 0 ? loud : quiet, n == 0};
        const orvalis::MeterFrame frame = state.advance(analysis, table,
                                                        {.divisor = 10,
                                                         .decay = decay.per_buffer,
                                                         .side_boost = n % 2 == 0,
                                                         .peak_hold = n > 3});
        for (const orvalis::Level level : frame.level) {
            require(level >= 1 && level <= 255, "bars within 1 to 255");
        }
    }
    return 0;
}
