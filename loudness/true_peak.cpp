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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVALIS_X86_DISPATCH 1
#else
#define ORVALIS_X86_DISPATCH 0
#endif

// The eight-float helpers are all inlined into the AVX2 function: no vector crosses a call, so
// the compilers' note that their calling convention would differ without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// The work is done on the compiler's vector types of N floats, N / 2 frames of L and R: four
// (one SSE or NEON register) everywhere, eight (one AVX register) where the processor has AVX2.
// Both do the same operations on each lane, so they give the same figures.
template <int N>
struct Vector {
    typedef float Floats __attribute__((vector_size(4 * N)));
};
constexpr std::size_t kFloatsPerBuffer = std::size_t{kFramesPerBuffer} * kChannelsPerFrame;
static_assert(kFloatsPerBuffer % 8 == 0);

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

template <typename Floats>
[[gnu::always_inline]] inline Floats splat(float value) {
    return Floats{} + value;
}

template <typename Floats>
[[gnu::always_inline]] inline Floats load(const float* at) {
    Floats v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

template <typename Floats>
[[gnu::always_inline]] inline void store(float* at, Floats v) {
    std::memcpy(at, &v, sizeof v);
}

template <typename Floats>
[[gnu::always_inline]] inline Floats magnitude(Floats v) {
    const Floats negated = -v;
    return v > negated ? v : negated;
}

template <typename Floats>
[[gnu::always_inline]] inline Floats larger(Floats a, Floats b) {
    return a > b ? a : b;
}

template <typename Floats>
[[gnu::always_inline]] inline Floats smaller(Floats a, Floats b) {
    return a < b ? a : b;
}

// The square of the crest of the sine through magnitudes a, b, c, a quarter sample apart, where
// b is the largest of them; b squared elsewhere. A sine of amplitude A through them has
// a + c = 2b cos(w), and A^2 = b^2 + ((c - a) / (2 sin w))^2, which is this without the sine.
template <typename Floats>
[[gnu::always_inline]] inline Floats crest_squared(Floats a, Floats b, Floats c) {
    const Floats b2 = b * b;
    const Floats twice_b = b + b;
    const Floats a_c = a + c;
    const Floats denominator = (twice_b - a_c) * (twice_b + a_c);
    const auto crest = (b >= a) & (b >= c) & (denominator > 0);
    const Floats over = 4 * b2 * (b2 - a * c) / (crest ? denominator : splat<Floats>(1));
    return crest ? smaller(over, b2 * static_cast<float>(kMostCrestOverPointSquared)) : b2;
}

// A point half a sample from its neighbours around the gap after sample x (midpoint m),
// counted in half samples from that sample: samples at even counts, midpoints at odd ones.
// (Every helper here is inlined: one called from the AVX2 function would take its vectors
// another way than the caller gives them.)
template <typename Floats>
[[gnu::always_inline]] inline Floats half_point(const float* x, const float* m, int half) {
    constexpr std::ptrdiff_t f = kChannelsPerFrame;
    return half % 2 == 0 ? load<Floats>(x + f * (half / 2))
                         : load<Floats>(m + f * ((half - 1) / 2));
}

// The largest of each channel's lanes.
template <int N>
[[gnu::always_inline]] inline TruePeaks peaks_of(typename Vector<N>::Floats peak_squared) {
    float largest[kChannelsPerFrame] = {};
    for (int k = 0; k < N; ++k) {
        largest[k % kChannelsPerFrame] = std::fmax(largest[k % kChannelsPerFrame], peak_squared[k]);
    }
    return {.left = std::sqrt(largest[0]), .right = std::sqrt(largest[1])};
}

// Steps 1 to 3 over the working samples, on vectors of N floats. `first_quarters` and
// `third_quarters` take step 2's points, the third quarters one frame on: the first frame's is the
// gap before the buffer's, left from the last buffer.
template <int N>
[[gnu::always_inline]] inline TruePeaks measure(const float* samples, float* midpoints,
                                                float* first_quarters, float* third_quarters) {
    using Floats = typename Vector<N>::Floats;
    constexpr std::ptrdiff_t f = kChannelsPerFrame;  // a frame on is two floats on

    // The buffer's samples first: the reading is never below them.
    Floats peak_squared{};
    const float* const now = samples + std::size_t{TruePeakMeter::kHistoryFrames} * f;
    for (std::size_t i = 0; i < kFloatsPerBuffer; i += N) {
        const Floats v = load<Floats>(now + i);
        peak_squared = larger(peak_squared, v * v);
    }

    // Step 1: the midpoints of the buffer's gaps and kMidpointsAround either side.
    const float* const first = samples + (kFirstGap - kMidpointsAround) * f;
    for (std::size_t i = 0; i < std::size_t{TruePeakMeter::kMidpointFrames} * f; i += N) {
        const float* const left = first + i;  // the sample before the gap
        // Four sums side by side, so that each addition need not wait for the one before.
        Floats sums[4] = {};
#pragma GCC unroll 20
        for (int j = 0; j < kMidPairs; ++j) {
            const Floats pair = load<Floats>(left - f * j) + load<Floats>(left + f * (j + 1));
            sums[j % 4] += splat<Floats>(kMidTaps[j]) * pair;
        }
        store(midpoints + i, (sums[0] + sums[1]) + (sums[2] + sums[3]));
    }

    // Step 2: the points at a quarter and three quarters of each gap.
    const float* const samples_at_gaps = samples + kFirstGap * f;
    const float* const midpoints_at_gaps = midpoints + kMidpointsAround * f;
    for (std::size_t i = 0; i < kFloatsPerBuffer; i += N) {
        const float* const x = samples_at_gaps + i;
        const float* const m = midpoints_at_gaps + i;
        Floats first_sums[2] = {}, third_sums[2] = {};
#pragma GCC unroll 4
        for (int j = 0; j < kQuarterPairs; ++j) {
            const Floats tap = splat<Floats>(kQuarterTaps[j]);
            first_sums[j % 2] +=
                tap * (half_point<Floats>(x, m, -j) + half_point<Floats>(x, m, 1 + j));
            third_sums[j % 2] +=
                tap * (half_point<Floats>(x, m, 1 - j) + half_point<Floats>(x, m, 2 + j));
        }
        store(first_quarters + i, first_sums[0] + first_sums[1]);
        store(third_quarters + f + i, third_sums[0] + third_sums[1]);
    }

    // Step 3: the crest at each point among its neighbours a quarter sample either side.
    const Floats most_over_point = splat<Floats>(static_cast<float>(kMostCrestOverPointSquared));
    for (std::size_t i = 0; i < kFloatsPerBuffer; i += N) {
        const Floats q_before = magnitude(load<Floats>(third_quarters + i));
        const Floats s_0 = magnitude(load<Floats>(samples_at_gaps + i));
        const Floats q_1 = magnitude(load<Floats>(first_quarters + i));
        const Floats h = magnitude(load<Floats>(midpoints_at_gaps + i));
        const Floats q_3 = magnitude(load<Floats>(third_quarters + f + i));
        const Floats s_1 = magnitude(load<Floats>(samples_at_gaps + f + i));
        // A crest stands over its point by a bounded ratio: where no point comes within it of
        // the peak so far, which is most of the time, no crest here can beat it.
        const Floats largest = larger(larger(s_0, q_1), larger(h, q_3));
        const auto may_beat = largest * largest * most_over_point > peak_squared;
        int any = 0;
        for (int k = 0; k < N; ++k) any |= may_beat[k];
        if (any == 0) continue;
        peak_squared = larger(peak_squared, crest_squared(q_before, s_0, q_1));
        peak_squared = larger(peak_squared, crest_squared(s_0, q_1, h));
        peak_squared = larger(peak_squared, crest_squared(q_1, h, q_3));
        peak_squared = larger(peak_squared, crest_squared(h, q_3, s_1));
    }
    return peaks_of<N>(peak_squared);
}

TruePeaks measure_portable(const float* samples, float* midpoints, float* first_quarters,
                           float* third_quarters) {
    return measure<4>(samples, midpoints, first_quarters, third_quarters);
}

#if ORVALIS_X86_DISPATCH
[[gnu::target("avx2")]] TruePeaks measure_avx2(const float* samples, float* midpoints,
                                               float* first_quarters, float* third_quarters) {
    return measure<8>(samples, midpoints, first_quarters, third_quarters);
}
bool avx2_available() { return __builtin_cpu_supports("avx2"); }
#else
TruePeaks measure_avx2(const float* samples, float* midpoints, float* first_quarters,
                       float* third_quarters) {
    return measure_portable(samples, midpoints, first_quarters, third_quarters);
}
bool avx2_available() { return false; }
#endif

}  // namespace

void TruePeakMeter::reset() {
    samples_ = {};
    midpoints_ = {};
    first_quarters_ = {};
    third_quarters_ = {};
}

TruePeaks TruePeakMeter::add(CaptureBuffer buffer) {
    constexpr std::size_t kHistory = std::size_t{kHistoryFrames} * kChannelsPerFrame;
    std::memmove(samples_.data(), samples_.data() + kFloatsPerBuffer, kHistory * sizeof(float));
    std::array<std::int16_t, kFloatsPerBuffer> words;
    static_assert(sizeof words == kBufferBytes);
    std::memcpy(words.data(), buffer.data(), sizeof words);
    float* const now = samples_.data() + kHistory;
    for (std::size_t i = 0; i < kFloatsPerBuffer; ++i) now[i] = words[i] * (1.0f / 32768);
    // The last gap's third quarter, before the first gap of this buffer.
    std::memmove(third_quarters_.data(), third_quarters_.data() + kFloatsPerBuffer,
                 kChannelsPerFrame * sizeof(float));
    const bool wide = vectors_ == Vectors::widest && avx2_available();
    return (wide ? measure_avx2 : measure_portable)(samples_.data(), midpoints_.data(),
                                                    first_quarters_.data(), third_quarters_.data());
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
