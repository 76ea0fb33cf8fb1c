// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Capture buffers made in code, and the frame-by-frame analysis exactly as it is described, to
// hold the fast paths against.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "frame_analysis.h"

namespace orvalis::testing {

struct TestBuffer {
    std::array<std::uint8_t, kBufferBytes> bytes{};

    void set(int frame, std::int32_t l, std::int32_t r) {
        const auto at = static_cast<std::size_t>(frame) * kBytesPerFrame;
        const auto lw = static_cast<std::uint16_t>(l);
        const auto rw = static_cast<std::uint16_t>(r);
        bytes[at] = static_cast<std::uint8_t>(lw & 0xFF);
        bytes[at + 1] = static_cast<std::uint8_t>(lw >> 8);
        bytes[at + 2] = static_cast<std::uint8_t>(rw & 0xFF);
        bytes[at + 3] = static_cast<std::uint8_t>(rw >> 8);
    }
    void fill(std::int32_t l, std::int32_t r) {
        for (int f = 0; f < kFramesPerBuffer; ++f) set(f, l, r);
    }
    CaptureBuffer view() const { return CaptureBuffer(bytes); }
};

inline std::int32_t read_sample(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

inline constexpr MidSideScale kBothScales[] = {MidSideScale::minus_6db, MidSideScale::minus_3db};

inline const char* scale_name(MidSideScale mid_side) {
    return mid_side == MidSideScale::minus_6db ? "M-S at -6 dB" : "M-S at -3 dB";
}

// The middle and side of one frame, from its signed sum l+r and difference l-r.
inline std::int32_t reference_middle(std::int32_t sum, MidSideScale mid_side) {
    return mid_side == MidSideScale::minus_6db ? sum / 2 : (sum / 141) * 100;
}
inline std::int32_t reference_side(std::int32_t difference, MidSideScale mid_side) {
    return mid_side == MidSideScale::minus_6db ? difference / 2 : (difference * 100) / 141;
}

// Every frame in order: m and s formed, magnitudes taken, peaks kept.
inline Analysis reference_analyse(CaptureBuffer buffer, MidSideScale mid_side) {
    Analysis a;
    FramePeaks& p = a.peaks;
    for (int f = 0; f < kFramesPerBuffer; ++f) {
        const std::uint8_t* frame = buffer.data() + f * kBytesPerFrame;
        const std::int32_t l = read_sample(frame);
        const std::int32_t r = read_sample(frame + 2);
        const std::int32_t m = reference_middle(l + r, mid_side);
        const std::int32_t s = reference_side(l - r, mid_side);
        p.peakL = std::max(p.peakL, std::abs(l));
        p.peakR = std::max(p.peakR, std::abs(r));
        p.peakM = std::max(p.peakM, std::abs(m));
        p.peakS = std::max(p.peakS, std::abs(s));
    }
    a.overload = p.peakL > kOverloadThreshold || p.peakR > kOverloadThreshold;
    return a;
}

}  // namespace orvalis::testing
