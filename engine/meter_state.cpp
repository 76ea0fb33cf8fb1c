// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_state.h"

#include <cstddef>

namespace orvalis {
namespace {

constexpr std::int32_t kLowestBar = 1;
constexpr std::int32_t kHighestBar = 255;

// A fall of any decay, near the 32-bit limits too: computed wide, then held within the bar's
// range, which is where the limits put every in-range result anyway.
std::int32_t fall(std::int32_t level, std::int32_t decay) {
    std::int64_t next = std::int64_t{level} - std::int64_t{decay};
    if (next < kLowestBar) next = kLowestBar;
    if (next > kHighestBar) next = kHighestBar;
    return static_cast<std::int32_t>(next);
}

std::int32_t limit(std::int32_t level) {
    if (level <= 0) return kLowestBar;
    if (level >= 256) return kHighestBar;
    return level;
}

}  // namespace

Decay convert_decay(std::string_view text) {
    Decay d;
    if (!convert_decay(text, d.per_buffer)) d = Decay{false, kDefaultDecay};
    return d;
}

UpdateResult MeterState::update(const FramePeaks& peaks, bool overload, const ScaleTable& table,
                                std::int32_t divisor, bool side_boost, std::string_view decay_text,
                                bool peak_hold) {
    return update(peaks, overload, table, divisor, side_boost, convert_decay(decay_text),
                  peak_hold);
}

UpdateResult MeterState::update(const FramePeaks& peaks, bool overload, const ScaleTable& table,
                                std::int32_t divisor, bool side_boost, Decay converted,
                                bool peak_hold) {
    UpdateResult result;
    result.decay_ok = converted.ok;
    MeterFrame& frame = result.frame;

    if (overload) {
        over_count = kLampHold;
        frame.lamp = LampCommand::light;
    } else if (!peak_hold) {
        if (over_count > 0) --over_count;
        if (over_count < 1) frame.lamp = LampCommand::darken;
    }

    const std::array<Level, kChannels> target = {
        lookup(table, peaks.peakL, divisor, false),
        lookup(table, peaks.peakR, divisor, false),
        lookup(table, peaks.peakM, divisor, false),
        lookup(table, peaks.peakS, divisor, side_boost),
    };

    const std::int32_t decay = converted.per_buffer;

    for (std::size_t c = 0; c < kChannels; ++c) {
        level[c] = level[c] > target[c] ? fall(level[c], decay) : limit(target[c]);
    }

    for (const Channel ch : kMarkerOrder) {
        const auto c = static_cast<std::size_t>(ch);
        // The side marker re-arms on an equal level too, so its hold counts from the last
        // buffer that reached it.
        const bool new_peak = ch == S ? level[c] >= peak[c] : level[c] > peak[c];
        if (new_peak) {
            peak[c] = level[c];
            hold[c] = kMarkerHold;
        }
        if (hold[c] > 0) {
            frame.marker[c] = MarkerLine{true, peak[c]};
            if (!peak_hold || hold[c] == 1) --hold[c];
            if (hold[c] == 0) peak[c] = 0;
        }
    }

    for (std::size_t c = 0; c < kChannels; ++c) frame.level[c] = level[c];
    return result;
}

void MeterState::reset() { hold.fill(1); }

void MeterState::restart_markers() { peak.fill(0); }

}  // namespace orvalis
