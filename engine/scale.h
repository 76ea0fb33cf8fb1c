// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The display scale: a peak magnitude becomes a Level (pixels above the meter's baseline)
// through a calibration divisor and a piecewise-linear table.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis {

using Level = std::int32_t;  // pixels above the baseline

inline constexpr int kScaleLastIndex = 3277;
inline constexpr std::int32_t kZeroDbDivisor = 40;  // the divisor of a 0 dB calibration

// Levels of the scale marks 1 to 7.
inline constexpr std::array<Level, 7> kMarkLevels = {36, 73, 109, 146, 182, 219, 255};

// 3278 entries, indices 0..3277, each a Level 0..255; all 0 until first filled.
struct ScaleTable {
    std::array<Level, kScaleLastIndex + 1> entry{};
};

void fill_scale_table(ScaleTable& table);

struct Calibration {
    bool ok = false;
    std::int32_t divisor = kZeroDbDivisor;  // never below 1
    std::string headroom;                   // "4 dB"; empty when !ok
};

// `text` is the calibration box as typed (UTF-8); `decimal_separator` is the user's locale
// separator, one character in UTF-8 ("." when the locale gives none).
Calibration calibrate(std::string_view text, std::string_view decimal_separator);

// What the table index is multiplied by after the division truncates it: ten for the side
// channel with the S+20 boost on.
enum class IndexBoost { none, times_ten };

Level lookup(const ScaleTable& table, std::int32_t peak, std::int32_t divisor, IndexBoost boost);

// A Level read back as a peak, in dB re 16-bit full scale (32768): the middle of the peaks that
// `lookup` shows at that Level with this divisor and boost (the table's indices whose entry is
// the Level, each standing for `divisor` peaks; with the boost, only the indices it reaches).
// At the top Level, the lowest such peak. Nothing at the floor (Level 1 and below, where
// silence sits too) or for a Level the table does not hold.
std::optional<double> level_dbfs(const ScaleTable& table, Level level, std::int32_t divisor,
                                 IndexBoost boost);

}  // namespace orvalis
