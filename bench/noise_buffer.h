// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The benchmarks' buffer: music-like noise, most samples moderate, a few near full scale; the
// same every run.
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>

#include "frame_analysis.h"

inline std::array<std::uint8_t, orvalis::kBufferBytes> noise_buffer() {
    std::array<std::uint8_t, orvalis::kBufferBytes> bytes{};
    std::mt19937 rng(42);
    std::normal_distribution<double> signal(0.0, 6000.0);
    for (std::size_t i = 0; i < bytes.size() / 2; ++i) {
        double v = signal(rng);
        v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
        const auto w = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        bytes[2 * i] = static_cast<std::uint8_t>(w & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(w >> 8);
    }
    return bytes;
}
