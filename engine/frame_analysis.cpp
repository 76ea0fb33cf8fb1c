// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_analysis.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "frame_analysis_detail.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVALIS_X86_DISPATCH 1
#else
#define ORVALIS_X86_DISPATCH 0
#endif

namespace orvalis::detail {
namespace {

// A frame as one 32-bit word: left in the low half, right in the high half, as the bytes lie
// on a little-endian machine. Working on whole words keeps every lane of the loop alike.
inline std::uint32_t frame_word(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    } else {
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    }
}

struct Accumulator {
    std::int32_t left = 0, right = 0, sum = 0, difference = 0;

    void add(std::uint32_t w) {
        // Sign-extending shifts give the two samples widened to 32 bits.
        const std::int32_t l = static_cast<std::int32_t>(w << 16) >> 16;
        const std::int32_t r = static_cast<std::int32_t>(w) >> 16;
        left = std::max(left, std::abs(l));
        right = std::max(right, std::abs(r));
        sum = std::max(sum, std::abs(l + r));
        difference = std::max(difference, std::abs(l - r));
    }
};

// Whole blocks of this many frames go through the vectorised loop, the rest one by one; the
// loop's trip count is then a multiple of any vector width the compiler picks.
constexpr int kBlockFrames = 16;
constexpr int kBlockedFrames = kFramesPerBuffer / kBlockFrames * kBlockFrames;

// Four independent max reductions and no branches, so the compiler vectorises the loop.
[[gnu::always_inline]] inline BufferMaxima reduce(const std::uint8_t* bytes) {
    Accumulator a;
    for (int i = 0; i < kBlockedFrames; ++i) a.add(frame_word(bytes + i * kBytesPerFrame));
    for (int i = kBlockedFrames; i < kFramesPerBuffer; ++i) {
        a.add(frame_word(bytes + i * kBytesPerFrame));
    }
    return {a.left, a.right, a.sum, a.difference};
}

}  // namespace

BufferMaxima reduce_portable(CaptureBuffer buffer) { return reduce(buffer.data()); }

#if ORVALIS_X86_DISPATCH
[[gnu::target("avx2")]] BufferMaxima reduce_avx2(CaptureBuffer buffer) {
    return reduce(buffer.data());
}
bool avx2_available() { return __builtin_cpu_supports("avx2"); }
#else
BufferMaxima reduce_avx2(CaptureBuffer buffer) { return reduce(buffer.data()); }
bool avx2_available() { return false; }
#endif

Analysis analysis_from_maxima(const BufferMaxima& maxima, MidSideScale mid_side) {
    Analysis a;
    a.peaks.peakL = maxima.left;
    a.peaks.peakR = maxima.right;
    if (mid_side == MidSideScale::minus_6db) {
        a.peaks.peakM = maxima.sum / 2;
        a.peaks.peakS = maxima.difference / 2;
    } else {
        // m moves in steps of 100 (divided first); s is scaled first, then divided.
        a.peaks.peakM = (maxima.sum / 141) * 100;
        a.peaks.peakS = (maxima.difference * 100) / 141;
    }
    a.overload = maxima.left > kOverloadThreshold || maxima.right > kOverloadThreshold;
    return a;
}

}  // namespace orvalis::detail

namespace orvalis {

Analysis analyse(CaptureBuffer buffer, MidSideScale mid_side) {
    const detail::BufferMaxima maxima =
        detail::avx2_available() ? detail::reduce_avx2(buffer) : detail::reduce_portable(buffer);
    return detail::analysis_from_maxima(maxima, mid_side);
}

bool true_peak_overload(const TruePeaks& peaks) {
    constexpr double threshold = kOverloadThreshold / 32768.0;
    return peaks.left > threshold || peaks.right > threshold;
}

}  // namespace orvalis
