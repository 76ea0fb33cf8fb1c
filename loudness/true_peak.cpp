// SPDX-License-Identifier: GPL-3.0-or-later
#include "true_peak.h"

#include <algorithm>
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

// How the error is bounded. Each step's interpolator is a symmetric half-sample delay whose
// taps were fitted, by least squares reweighted toward equal ripple (Lawson's method), to the
// ideal delay over 0 to 20 kHz only: nothing of a sound below 20 kHz lies beyond, so the band
// up to 22.05 kHz needs no filtering and the taps go to accuracy instead. The largest in-band
// error of each, as a fraction of a sine's amplitude:
//   step 1, 40 taps at 44.1 kHz:                     0.0010 (0.009 dB)
//   step 2, 8 taps at 88.2 kHz, where 20 kHz is low: 0.0002 (0.002 dB)
// A crest's point is the sum of its sines, each off by at most that fraction, so the points
// stand within about 0.011 dB of the reconstruction. Step 3 then finds the crest between them:
// a quarter sample apart (20 kHz turns 0.71 rad between points) the largest point alone could
// be 0.56 dB under the crest, a parabola through three 0.05 dB; the sine through them is exact
// for one sine and within 0.01 dB for the crests of a sum of them (the flat band 0 to 20 kHz,
// a band 12 to 20 kHz, two close tones), and near a crest a quarter sample either side never
// changes sign below 20 kHz, so the magnitudes fit it. Some 0.02 dB in all, well inside 0.1 dB;
// true_peak_test.cpp measures it on sines, crests, a clipped master and noise. The reading is
// never below the largest sample.

// Step 1's taps for the pairs of samples j and j + 1 out from the midpoint, nearest first:
// the midpoint of x[n] and x[n + 1] is the sum of kMidTaps[j] (x[n - j] + x[n + 1 + j]).
constexpr int kMidPairs = 20;
constexpr float kMidTaps[kMidPairs] = {
    0.635625548f,    -0.209239352f,  0.122430194f,    -0.0842009398f, 0.0622428268f,
    -0.0477607419f,  0.0373836622f,  -0.0295448187f,  0.0234185132f,  -0.0185266f,
    0.014571749f,    -0.0113559526f, 0.00874033919f,  -0.0066211084f, 0.00491776562f,
    -0.00356412232f, 0.00250496726f, -0.00169200925f, 0.00108370394f, -0.000926473801f,
};
// Step 2's, the same way, over the points half a sample apart (samples and midpoints in turn).
constexpr int kQuarterPairs = 4;
constexpr float kQuarterTaps[kQuarterPairs] = {0.608592852f, -0.14003464f, 0.0374325246f,
                                               -0.00609181693f};

// Where things are in the working samples (history, then buffer). A buffer measures the gaps
// after frames kFirstGap to kFirstGap + 1099; step 2 reads the midpoints of kQuarterPairs / 2
// gaps either side of each, which step 1 makes, each from kMidPairs samples either side.
constexpr std::size_t kMidpointsAround = kQuarterPairs / 2;
constexpr std::size_t kFirstGap = kMidPairs - 1 + kMidpointsAround;
static_assert(TruePeakMeter::kHistoryFrames == kFirstGap + kMidpointsAround + kMidPairs,
              "the last midpoint's newest sample is the buffer's last");
static_assert(TruePeakMeter::kLatencyFrames == TruePeakMeter::kHistoryFrames - kFirstGap,
              "the frames after the last gap measured");
static_assert(TruePeakMeter::kMidpointFrames == kFramesPerBuffer + 2 * kMidpointsAround);

// The sine through three points a quarter sample apart can stand over its middle one by at
// most this, squared, if its frequency is below 20 kHz: 1 / cos^2 of half the turn between
// points. Beyond it the points are not of such a sound, and the crest is held to it.
const double kMostCrestOverPointSquared =
    1 / std::pow(std::cos(std::numbers::pi * 20000 / (4.0 * kFramesPerSecond)), 2);

Floats splat(float value) { return Floats{} + value; }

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
Floats smaller(Floats a, Floats b) { return a < b ? a : b; }

// The square of the crest of the sine through magnitudes a, b, c, a quarter sample apart, where
// b is the largest of them; b squared elsewhere. A sine of amplitude A through them has
// a + c = 2b cos(w), and A^2 = b^2 + ((c - a) / (2 sin w))^2, which is this without the sine.
[[gnu::always_inline]] inline Floats crest_squared(Floats a, Floats b, Floats c) {
    const Floats b2 = b * b;
    const Floats twice_b = b + b;
    const Floats a_c = a + c;
    const Floats denominator = (twice_b - a_c) * (twice_b + a_c);
    const auto crest = (b >= a) & (b >= c) & (denominator > 0);
    const Floats over = splat(4) * b2 * (b2 - a * c) / (crest ? denominator : splat(1));
    return crest ? smaller(over, b2 * static_cast<float>(kMostCrestOverPointSquared)) : b2;
}

}  // namespace

void TruePeakMeter::reset() {
    samples_ = {};
    midpoints_ = {};
    last_quarter_ = {};
}

TruePeaks TruePeakMeter::add(CaptureBuffer buffer) {
    constexpr std::size_t kHistory = std::size_t{kHistoryFrames} * kChannelsPerFrame;
    std::memmove(samples_.data(), samples_.data() + kFloatsPerBuffer, kHistory * sizeof(float));
    std::array<std::int16_t, kFloatsPerBuffer> words;
    static_assert(sizeof words == kBufferBytes);
    std::memcpy(words.data(), buffer.data(), sizeof words);
    float* const now = samples_.data() + kHistory;
    Floats peak_squared{};  // the buffer's samples first: the reading is never below them
    for (std::size_t i = 0; i < kFloatsPerBuffer; i += kFloatsPerVector) {
        // Made in a register and stored whole: read back from scalar stores, it would wait.
        const Floats v =
            Floats{static_cast<float>(words[i]), static_cast<float>(words[i + 1]),
                   static_cast<float>(words[i + 2]), static_cast<float>(words[i + 3])} *
            (1.0f / 32768);
        std::memcpy(now + i, &v, sizeof v);
        peak_squared = larger(peak_squared, v * v);
    }

    // Step 1: the midpoints of the buffer's gaps and one either side. Each vector is two
    // frames' L and R; a frame back is two floats back.
    const float* const first = samples_.data() + (kFirstGap - kMidpointsAround) * kChannelsPerFrame;
    for (std::size_t i = 0; i < midpoints_.size(); i += kFloatsPerVector) {
        const float* const left = first + i;  // the sample before the gap
        // Four sums side by side, so that each addition need not wait for the one before.
        Floats sums[4] = {};
#pragma GCC unroll 20
        for (int j = 0; j < kMidPairs; ++j) {
            const Floats early = load(left - kChannelsPerFrame * j);
            const Floats late = load(left + kChannelsPerFrame * (j + 1));
            sums[j % 4] += splat(kMidTaps[j]) * (early + late);
        }
        const Floats sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
        std::memcpy(midpoints_.data() + i, &sum, sizeof sum);
    }

    // Steps 2 and 3, two gaps at a time: the points at a quarter and three quarters of each,
    // and the crest at each point among its neighbours, a quarter sample either side.
    peak_squared = larger(
        peak_squared, Floats{peak_squared[2], peak_squared[3], peak_squared[0], peak_squared[1]});
    const Floats kMostOverPoint = splat(static_cast<float>(kMostCrestOverPointSquared));
    Floats previous_third = {0, 0, last_quarter_[0], last_quarter_[1]};
    for (std::size_t i = 0; i < kFloatsPerBuffer; i += kFloatsPerVector) {
        const float* const x = samples_.data() + kFirstGap * kChannelsPerFrame + i;
        const float* const m = midpoints_.data() + kMidpointsAround * kChannelsPerFrame + i;
        constexpr std::ptrdiff_t f = kChannelsPerFrame;
        // The points half a sample apart around the gap, counted in half samples from the
        // sample before it: samples at even counts, midpoints at odd ones.
        const auto point = [&](std::ptrdiff_t half) {
            return half % 2 == 0 ? load(x + f * (half / 2)) : load(m + f * ((half - 1) / 2));
        };
        Floats first_quarter_sums[2] = {}, third_quarter_sums[2] = {};
#pragma GCC unroll 4
        for (int j = 0; j < kQuarterPairs; ++j) {
            first_quarter_sums[j % 2] += splat(kQuarterTaps[j]) * (point(-j) + point(1 + j));
            third_quarter_sums[j % 2] += splat(kQuarterTaps[j]) * (point(1 - j) + point(2 + j));
        }
        const Floats first_quarter = first_quarter_sums[0] + first_quarter_sums[1];
        const Floats third_quarter = third_quarter_sums[0] + third_quarter_sums[1];
        const Floats x_0 = point(0), m_0 = point(1), x_1 = point(2);
        // The third quarter of the gap before each of these: the step before's last lanes.
        const Floats third_before = {previous_third[2], previous_third[3], third_quarter[0],
                                     third_quarter[1]};
        const Floats q_before = magnitude(third_before), s_0 = magnitude(x_0),
                     q_1 = magnitude(first_quarter), h = magnitude(m_0),
                     q_3 = magnitude(third_quarter), s_1 = magnitude(x_1);
        previous_third = third_quarter;
        // A crest stands over its point by a bounded ratio: where no point comes within it of
        // the peak so far, which is most of the time, no crest here can beat it.
        const Floats largest = larger(larger(s_0, q_1), larger(h, q_3));
        const auto may_beat = largest * largest * kMostOverPoint > peak_squared;
        if (!(may_beat[0] | may_beat[1] | may_beat[2] | may_beat[3])) continue;
        peak_squared = larger(peak_squared, crest_squared(q_before, s_0, q_1));
        peak_squared = larger(peak_squared, crest_squared(s_0, q_1, h));
        peak_squared = larger(peak_squared, crest_squared(q_1, h, q_3));
        peak_squared = larger(peak_squared, crest_squared(h, q_3, s_1));
        // Each lane holds its channel's peak so far, for the next comparison.
        peak_squared = larger(peak_squared, Floats{peak_squared[2], peak_squared[3],
                                                   peak_squared[0], peak_squared[1]});
    }
    last_quarter_ = {previous_third[2], previous_third[3]};
    return {.left = std::sqrt(std::fmax(peak_squared[0], peak_squared[2])),
            .right = std::sqrt(std::fmax(peak_squared[1], peak_squared[3]))};
}

double TruePeakMeter::most_over_sample_peak() {
    // Samples of alternating sign under the taps make a step's largest point: the sum of its
    // taps' magnitudes, twice over for a pair.
    double mid = 0, quarter = 0;
    for (const float tap : kMidTaps) mid += 2 * std::fabs(tap);
    for (const float tap : kQuarterTaps) quarter += 2 * std::fabs(tap);
    return std::max(mid, 1.0) * std::max(quarter, 1.0) * std::sqrt(kMostCrestOverPointSquared);
}

}  // namespace orvalis
