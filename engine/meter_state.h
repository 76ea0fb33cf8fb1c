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
};

struct UpdateResult {
    MeterFrame frame;
    bool decay_ok = true;
};

// The decay text converted: Levels per buffer, the default 2 when the text does not convert.
struct Decay {
    bool ok = true;
    std::int32_t per_buffer = kDefaultDecay;  // Levels per buffer
};

struct MeterState {
    std::array<std::int32_t, kChannels> level{};  // bar heights, Levels; 1..255 after an update
    std::array<std::int32_t, kChannels> peak{};   // marker Levels; 0 = no marker
    std::array<std::int32_t, kChannels> hold{};   // buffers before the marker lapses
    std::int32_t over_count = 0;                  // buffers before the lamp goes dark

    UpdateResult update(const FramePeaks& peaks, bool overload, const ScaleTable& table,
                        std::int32_t divisor, bool side_boost, std::string_view decay_text,
                        bool peak_hold);
    // The same with the decay text converted beforehand (by convert_decay below).
    UpdateResult update(const FramePeaks& peaks, bool overload, const ScaleTable& table,
                        std::int32_t divisor, bool side_boost, Decay decay, bool peak_hold);
    // The user's reset; the caller darkens the lamp at once.
    void reset();
    // Every repaint: markers re-arm at the current levels at the next update.
    void restart_markers();
};

// The decay text as a 32-bit integer: leading spaces, optional sign, decimal digits to the end;
// or "$", "x", "X", "0x", "0X" and 1 to 8 hex digits as a 32-bit pattern. False when it does
// not convert.
bool convert_decay(std::string_view text, std::int32_t& out);
Decay convert_decay(std::string_view text);

}  // namespace orvalis
