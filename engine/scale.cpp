// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "number_text.h"

namespace orvalis {
namespace {

struct Segment {
    int first_index;
    int last_index;
    Level first_level;
    Level last_level;
};

// The breakpoints of the scale, from the floor through marks 1 to 7.
constexpr std::array<Segment, 7> kSegments = {{
    {0, 205, 0, 36},
    {205, 333, 36, 73},
    {333, 512, 73, 109},
    {512, 819, 109, 146},
    {819, 1293, 146, 182},
    {1293, 2061, 182, 219},
    {2061, 3277, 219, 255},
}};

// Round to nearest, ties to even, whatever the floating-point environment's mode.
double round_half_even(double x) {
    const double lower = std::floor(x);
    const double fraction = x - lower;
    if (fraction > 0.5) return lower + 1.0;
    if (fraction < 0.5) return lower;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

}  // namespace

void fill_scale_table(ScaleTable& table) {
    for (const Segment& s : kSegments) {
        // The running sum, not exact interpolation: its accumulated error decides a few
        // entries, and the meter has always drawn those.
        const double step = static_cast<double>(s.last_level - s.first_level) /
                            static_cast<double>(s.last_index - s.first_index);
        double x = static_cast<double>(s.first_level);
        for (int i = s.first_index; i <= s.last_index; ++i) {
            table.entry[static_cast<std::size_t>(i)] = static_cast<Level>(round_half_even(x));
            x = x + step;
        }
    }
}

Calibration calibrate(std::string_view text, std::string_view decimal_separator) {
    Calibration result;
    const std::optional<double> c = convert_decimal(text, decimal_separator);
    if (!c) return result;
    result.ok = true;
    result.headroom = format_general(-8.0 - *c, decimal_separator);
    result.headroom += " dB";
    const double divisor = round_half_even(std::pow(10.0, (*c + 12.0) / 20.0) * 10.0);
    // Beyond the 32-bit range (calibrations above about +154 dB) the divisor is held at the
    // largest one, which puts every bar on the floor; below 1 it is held at 1.
    if (!(divisor >= 1.0)) {
        result.divisor = 1;
    } else if (divisor >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        result.divisor = std::numeric_limits<std::int32_t>::max();
    } else {
        result.divisor = static_cast<std::int32_t>(divisor);
    }
    return result;
}

Level lookup(const ScaleTable& table, std::int32_t peak, std::int32_t divisor, IndexBoost boost) {
    // Peaks are magnitudes and divisors at least 1; anything else is taken at that edge.
    const std::int64_t p = peak < 0 ? 0 : peak;
    const std::int64_t d = divisor < 1 ? 1 : divisor;
    std::int64_t index = p / d;
    if (boost == IndexBoost::times_ten) index *= 10;  // after the division: a truncated index
    if (index > kScaleLastIndex) index = kScaleLastIndex;
    return table.entry[static_cast<std::size_t>(index)];
}

std::optional<double> level_dbfs(const ScaleTable& table, Level level, std::int32_t divisor,
                                 IndexBoost boost) {
    constexpr double kFullScale = 32768.0;  // 16-bit magnitudes: the minimum is -32768
    if (level <= 1) return std::nullopt;
    // The table rises with its index: the Level's indices are one run.
    int first = 0;
    while (first <= kScaleLastIndex && table.entry[static_cast<std::size_t>(first)] < level) {
        ++first;
    }
    if (first > kScaleLastIndex || table.entry[static_cast<std::size_t>(first)] != level) {
        return std::nullopt;
    }
    int last = first;
    while (last < kScaleLastIndex && table.entry[static_cast<std::size_t>(last + 1)] == level) {
        ++last;
    }
    // The quotients of peak by divisor that land on those indices.
    double low = first;
    double high = last + 1;  // one past
    if (boost == IndexBoost::times_ten) {
        low = std::ceil(first / 10.0);
        high = std::max(std::floor(last / 10.0) + 1.0, low + 1.0);
    }
    const double d = divisor < 1 ? 1.0 : static_cast<double>(divisor);
    const double peak = last == kScaleLastIndex ? low * d : (low + high) / 2.0 * d;
    return 20.0 * std::log10(peak / kFullScale);
}

}  // namespace orvalis
