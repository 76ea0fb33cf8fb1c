// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_state.h"

#include <cstddef>

#include "number_text.h"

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

MeterFrame MeterState::advance(const Analysis& analysis, const ScaleTable& table,
                               const MeterOptions& options) {
    MeterFrame frame;

    if (analysis.overload) {
        over_count = kLampHold;
        frame.lamp = LampCommand::light;
    } else if (!options.peak_hold) {
        if (over_count > 0) --over_count;
        if (over_count < 1) frame.lamp = LampCommand::darken;
    }

    const FramePeaks& peaks = analysis.peaks;
    const std::int32_t divisor = options.divisor;
    const IndexBoost side = options.side_boost ? IndexBoost::times_ten : IndexBoost::none;
    const std::array<Level, kChannels> target = {
        lookup(table, peaks.peakL, divisor, IndexBoost::none),
        lookup(table, peaks.peakR, divisor, IndexBoost::none),
        lookup(table, peaks.peakM, divisor, IndexBoost::none),
        lookup(table, peaks.peakS, divisor, side),
    };

    const std::int32_t decay = options.decay;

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
            if (!options.peak_hold || hold[c] == 1) --hold[c];
            if (hold[c] == 0) peak[c] = 0;
        }
    }

    for (std::size_t c = 0; c < kChannels; ++c) frame.level[c] = level[c];
    return frame;
}

void MeterState::reset() { hold.fill(1); }

void MeterState::restart_markers() { peak.fill(0); }

void TruePeakHold::advance(const TruePeaks& buffer_peaks, bool peak_hold) {
    const std::array<double, 2> now = {buffer_peaks.left, buffer_peaks.right};
    const std::array<double*, 2> held = {&peak.left, &peak.right};
    for (std::size_t c = 0; c < held.size(); ++c) {
        // Like a marker, shown through the buffer its hold ends in and gone at the next.
        if (hold[c] == 0) *held[c] = 0;
        if (now[c] > *held[c]) {
            *held[c] = now[c];
            hold[c] = kMarkerHold;
        }
        if (hold[c] > 0 && !peak_hold) --hold[c];
    }
}

}  // namespace orvalis
