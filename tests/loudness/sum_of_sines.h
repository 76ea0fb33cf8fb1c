// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test sounds made of sines, and their true peak worked out from the sines themselves: the
// continuous signal, not any interpolation of its samples, is the reference.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "audio_format.h"

namespace orvalis::test_sound {

struct Partial {
    double amplitude;  // in full scales (1.0 is 32768)
    double hertz;
    double phase = 0;  // radians at frame 0
};

using Sines = std::vector<Partial>;

// The signal at `frame` (fractional), in full scales.
inline double value_at(const Sines& sines, double frame) {
    double v = 0;
    for (const Partial& p : sines) {
        v += p.amplitude *
             std::cos(2 * std::numbers::pi * p.hertz * frame / kFramesPerSecond + p.phase);
    }
    return v;
}

// The largest magnitude of the signal over frames [begin, end]: every point 1/16 of a sample
// apart, then around each crest that could be the largest (within what a grid that fine can
// miss below 20 kHz) the vertex of the parabola through its points, 0.0002 dB off at worst.
inline double peak_between(const Sines& sines, double begin, double end) {
    constexpr int kPerFrame = 16;
    const auto points = static_cast<std::size_t>((end - begin) * kPerFrame) + 1;
    std::vector<double> magnitudes(points);
    double grid_peak = 0;
    for (std::size_t i = 0; i < points; ++i) {
        magnitudes[i] = std::fabs(value_at(sines, begin + static_cast<double>(i) / kPerFrame));
        grid_peak = std::max(grid_peak, magnitudes[i]);
    }
    const double could_hide = std::cos(std::numbers::pi * 20000 / (kPerFrame * 44100.0));
    double peak = grid_peak;
    for (std::size_t i = 1; i + 1 < points; ++i) {
        const double a = magnitudes[i - 1], b = magnitudes[i], c = magnitudes[i + 1];
        if (b < grid_peak * could_hide || b < a || b < c || 2 * b - a - c <= 0) continue;
        peak = std::max(peak, b + (c - a) * (c - a) / (8 * (2 * b - a - c)));
    }
    return peak;
}

inline std::int16_t sample_word(double full_scales) {
    return static_cast<std::int16_t>(std::clamp(std::lround(full_scales * 32768), -32768L, 32767L));
}

// Buffers of L and R, each its own sum of sines, one after the other.
class SinesSource {
  public:
    SinesSource(Sines left, Sines right) : left_(std::move(left)), right_(std::move(right)) {}
    explicit SinesSource(const Sines& both) : SinesSource(both, both) {}

    // The buffer starting at `first_frame`.
    std::array<std::uint8_t, kBufferBytes> buffer_at(std::int64_t first_frame) const {
        std::array<std::uint8_t, kBufferBytes> bytes{};
        for (std::size_t f = 0; f < std::size_t{kFramesPerBuffer}; ++f) {
            const double frame = static_cast<double>(first_frame) + static_cast<double>(f);
            put(bytes, 2 * f, sample_word(value_at(left_, frame)));
            put(bytes, 2 * f + 1, sample_word(value_at(right_, frame)));
        }
        return bytes;
    }

    const Sines& left() const { return left_; }
    const Sines& right() const { return right_; }

  private:
    static void put(std::array<std::uint8_t, kBufferBytes>& bytes, std::size_t sample,
                    std::int16_t word) {
        const auto w = static_cast<std::uint16_t>(word);
        bytes[2 * sample] = static_cast<std::uint8_t>(w & 0xFF);
        bytes[2 * sample + 1] = static_cast<std::uint8_t>(w >> 8);
    }

    Sines left_, right_;
};

}  // namespace orvalis::test_sound
