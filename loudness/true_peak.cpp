// SPDX-License-Identifier: GPL-3.0-or-later
#include "true_peak.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace orvalis {
namespace {

// The capture's samples are 16-bit little-endian: the machine's own shorts here.
static_assert(std::endian::native == std::endian::little);

// Four floats, two frames of L and R: the compiler's vector type, one SSE or NEON register.
typedef float Floats __attribute__((vector_size(16)));
constexpr std::size_t kFloatsPerVector = 4;
constexpr std::size_t kFloatsPerBuffer = std::size_t{kFramesPerBuffer} * kChannelsPerFrame;
static_assert(kFloatsPerBuffer % kFloatsPerVector == 0);

constexpr int kTaps = 49;
constexpr int kFactor = 4;
constexpr int kPhaseTaps = 12;  // taps of each of phases 1 to 3; phase 0 is the sample itself
constexpr int kHalf = kPhaseTaps / 2;
static_assert(TruePeakMeter::kHistoryFrames == kPhaseTaps - 1);

// Phase 3's taps are phase 1's backwards and phase 2's are symmetric, so each pair of samples
// t and 11 - t frames back is added (and subtracted) once and multiplied by one coefficient a
// phase: phases 1 and 3 are S + D and S - D, with the larger magnitude |S| + |D|.
struct Phases {
    Floats sum[kHalf];         // (phase 1's tap t + its tap 11 - t) / 2
    Floats difference[kHalf];  // (phase 1's tap t - its tap 11 - t) / 2
    Floats middle[kHalf];      // phase 2's tap t
};

Floats splat(double value) { return Floats{} + static_cast<float>(value); }

Phases make_phases() {
    // Tap j of the 49: sinc((j - 24) / 4), Hanning-windowed; phase f has taps j = 4t + f.
    const auto tap = [](int phase, int t) {
        const int j = kFactor * t + phase;
        const double m = (j - (kTaps - 1) / 2.0) * std::numbers::pi / kFactor;
        const double window = 0.5 * (1 - std::cos(2 * std::numbers::pi * j / (kTaps - 1)));
        return std::sin(m) / m * window;  // m is never 0 off phase 0
    };
    Phases p{};
    for (int t = 0; t < kHalf; ++t) {
        const double early = tap(1, t), late = tap(1, kPhaseTaps - 1 - t);
        p.sum[t] = splat((early + late) / 2);
        p.difference[t] = splat((early - late) / 2);
        p.middle[t] = splat(tap(2, t));
    }
    return p;
}

const Phases kPhases = make_phases();

Floats load(const float* at) {
    Floats v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

Floats magnitude(Floats v) {
    const Floats negated = -v;
    return v > negated ? v : negated;
}

Floats larger(Floats a, Floats b) { return a > b ? a : b; }

}  // namespace

TruePeaks TruePeakMeter::add(CaptureBuffer buffer) {
    constexpr std::size_t kHistory = std::size_t{kHistoryFrames} * kChannelsPerFrame;
    std::memmove(samples_.data(), samples_.data() + kFloatsPerBuffer, kHistory * sizeof(float));
    std::array<std::int16_t, kFloatsPerBuffer> words;
    static_assert(sizeof words == kBufferBytes);
    std::memcpy(words.data(), buffer.data(), sizeof words);
    float* const now = samples_.data() + kHistory;
    for (std::size_t i = 0; i < kFloatsPerBuffer; ++i) now[i] = words[i] * (1.0f / 32768);

    // Each step measures two frames' points: the lanes alternate L and R, and a frame back is
    // two floats back.
    Floats peak{};
    for (std::size_t i = 0; i < kFloatsPerBuffer; i += kFloatsPerVector) {
        const float* const newest = now + i;
        Floats sum{}, difference{}, middle{};
#pragma GCC unroll 6
        for (int t = 0; t < kHalf; ++t) {
            const Floats early = load(newest - kChannelsPerFrame * t);
            const Floats late = load(newest - kChannelsPerFrame * (kPhaseTaps - 1 - t));
            sum += kPhases.sum[t] * (early + late);
            difference += kPhases.difference[t] * (early - late);
            middle += kPhases.middle[t] * (early + late);
        }
        // Phase 0 is the sample 6 frames back; the newest sample is there too, so the peak
        // is never below the buffer's own sample peak.
        const Floats phase_0 = load(newest - kChannelsPerFrame * kHalf);
        const Floats points = larger(magnitude(sum) + magnitude(difference), magnitude(middle));
        peak = larger(peak, larger(points, larger(magnitude(phase_0), magnitude(load(newest)))));
    }
    return {.left = std::fmax(peak[0], peak[2]), .right = std::fmax(peak[1], peak[3])};
}

}  // namespace orvalis
