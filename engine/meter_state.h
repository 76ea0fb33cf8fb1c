// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the meter shows between buffers, advanced once per buffer: bar ballistics, peak
// markers with their hold, and the overload lamp. Every count here is in buffers.
#include <array>
#include <cstdint>
#include <string_view>

#include "frame_analysis.h"
#include "scale.h"

namespace orvalis {

enum Channel : int { L = 0, R = 1, M = 2, S = 3 };
inline constexpr int kChannels = 4;
// Marker lines are processed and drawn in this order.
inline constexpr std::array<Channel, kChannels> kMarkerOrder = {L, R, S, M};

inline constexpr std::int32_t kMarkerHold = 75;   // buffers, about 1.87 s
inline constexpr std::int32_t kLampHold = 10;     // buffers, about 0.25 s
inline constexpr std::int32_t kDefaultDecay = 2;  // Levels per buffer

enum class LampCommand { none, light, darken };

struct MarkerLine {
    bool drawn = false;
    Level level = 0;
    bool operator==(const MarkerLine&) const = default;
};

struct MeterFrame {
    std::array<Level, kChannels> level{};        // indexed by Channel
    std::array<MarkerLine, kChannels> marker{};  // indexed by Channel; drawn in kMarkerOrder
    LampCommand lamp = LampCommand::none;
    bool operator==(const MeterFrame&) const = default;
};

// The decay text converted: Levels per buffer, the default 2 when the text does not convert.
struct Decay {
    bool ok = true;
    std::int32_t per_buffer = kDefaultDecay;  // Levels per buffer
};

// The decay text as the meter takes it (the conversion itself is in number_text.h).
Decay convert_decay(std::string_view text);

// What a buffer is metered with besides its peaks.
struct MeterOptions {
    std::int32_t divisor = kZeroDbDivisor;  // the calibration's, at least 1
    std::int32_t decay = kDefaultDecay;     // Levels per buffer, any value; negative climbs
    bool side_boost = false;                // S+20: the side's table index times ten
    bool peak_hold = false;                 // markers and the lamp kept until it is turned off
};

struct MeterState {
    std::array<std::int32_t, kChannels> level{};  // bar heights, Levels; 1..255 after an advance
    std::array<std::int32_t, kChannels> peak{};   // marker Levels; 0 = no marker
    std::array<std::int32_t, kChannels> hold{};   // buffers before the marker lapses
    std::int32_t over_count = 0;                  // buffers before the lamp goes dark

    // One buffer on: the bars, the markers and the lamp after `analysis`.
    MeterFrame advance(const Analysis& analysis, const ScaleTable& table,
                       const MeterOptions& options);
    // The user's reset; the caller darkens the lamp at once.
    void reset();
    // Every repaint: markers re-arm at the current levels at the next advance.
    void restart_markers();
};

// The true peak of L and R held as the markers hold theirs: for kMarkerHold buffers from the
// last buffer that reached it, with Peak Hold on until the user's reset.
struct TruePeakHold {
    TruePeaks peak;                      // 0: none held
    std::array<std::int32_t, 2> hold{};  // buffers before each lapses, L and R

    void advance(const TruePeaks& buffer_peaks, bool peak_hold);
    void reset() { *this = {}; }  // the user's reset, at once
};

}  // namespace orvalis
