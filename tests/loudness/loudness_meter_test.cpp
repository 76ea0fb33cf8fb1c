// SPDX-License-Identifier: GPL-3.0-or-later
#include "loudness_meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "allocation_count.h"
#include "buffer_cycle.h"
#include "measures.h"
#include "true_peak.h"

namespace orvalis {
namespace {

constexpr double kFullScale = 32768;

double db(double ratio) { return 20 * std::log10(ratio); }

// Buffers of a stereo sine, one after the other without a break in its phase.
class Sine {
  public:
    // `amplitude` in sample units, `hertz` at the meter's rate, starting at `phase` radians.
    Sine(double amplitude, double hertz, double phase = 0)
        : amplitude_(amplitude),
          step_(2 * std::numbers::pi * hertz / kFramesPerSecond),
          phase_(phase) {}

    const std::array<std::uint8_t, kBufferBytes>& next() {
        for (std::size_t f = 0; f < std::size_t{kFramesPerBuffer}; ++f) {
            const auto word = static_cast<std::uint16_t>(
                static_cast<std::int16_t>(std::lround(amplitude_ * std::sin(phase_))));
            phase_ += step_;
            for (std::size_t at : {f * 4, f * 4 + 2}) {
                bytes_[at] = static_cast<std::uint8_t>(word & 0xFF);
                bytes_[at + 1] = static_cast<std::uint8_t>(word >> 8);
            }
        }
        return bytes_;
    }

  private:
    double amplitude_, step_, phase_;
    std::array<std::uint8_t, kBufferBytes> bytes_{};
};

// A quarter of the sample rate, sampled 45 degrees off its crest: every sample at -3.5 dBFS,
// the crest between them 3 dB higher, about -0.5 dBTP.
constexpr double kCrestSample = 21904;  // -3.5 dBFS
Sine quarter_rate_sine() {
    return Sine(kCrestSample / std::sin(std::numbers::pi / 4), kFramesPerSecond / 4.0,
                std::numbers::pi / 4);
}

TEST(true_peak_meter, the_true_peak_of_a_quarter_rate_sine_is_3_db_over_its_samples) {
    TruePeakMeter meter;
    Sine sine = quarter_rate_sine();
    for (int i = 0; i < 20; ++i) {
        const TruePeaks peaks = meter.add(CaptureBuffer(sine.next()));
        if (i == 0) continue;  // the oversampling filter fills in the first buffer
        EXPECT_NEAR(db(peaks.left), -0.5, 0.1) << "buffer " << i;
        EXPECT_NEAR(db(peaks.right), -0.5, 0.1) << "buffer " << i;
    }
}

// The over lamp on the sine above: its samples never light it, its true peaks do, from the
// first buffer on, and keep it lit.
TEST(true_peak_meter, the_lamp_lights_on_the_sine_only_when_it_reads_true_peaks) {
    for (const bool true_peak : {false, true}) {
        SCOPED_TRACE(true_peak ? "true peak" : "sample peak");
        TruePeakMeter meter;
        Sine sine = quarter_rate_sine();
        ScaleTable table;
        fill_scale_table(table);
        MeterState state;
        int lit = 0;
        for (int i = 0; i < 40; ++i) {
            const CaptureBuffer buffer(sine.next());
            const TruePeaks peaks = meter.add(buffer);
            CycleOptions options;
            if (true_peak) options.lamp_true_peaks = peaks;
            process_buffer(buffer, options, table, state);
            if (state.over_count > 0) ++lit;
        }
        EXPECT_EQ(lit, true_peak ? 40 : 0);
    }
}

// A 1 kHz stereo sine at -23 dBFS reads -23.0 LUFS, momentary and short-term, once 3 s are in.
TEST(loudness_meter, a_1_khz_sine_at_minus_23_dbfs_reads_minus_23_lufs) {
    LoudnessMeter meter;
    TruePeakMeter true_peaks;
    EXPECT_EQ(meter.momentary_lufs(), std::nullopt) << "before any buffer";
    EXPECT_EQ(meter.short_term_lufs(), std::nullopt);
    Sine sine(kFullScale * std::pow(10.0, -23.0 / 20), 1000);
    for (int i = 0; i < 130; ++i) meter.add(CaptureBuffer(sine.next()));  // 3.24 s
    ASSERT_TRUE(meter.momentary_lufs());
    ASSERT_TRUE(meter.short_term_lufs());
    EXPECT_NEAR(*meter.momentary_lufs(), -23.0, 0.1);
    EXPECT_NEAR(*meter.short_term_lufs(), -23.0, 0.1);
    true_peaks.add(CaptureBuffer(sine.next()));
    EXPECT_NEAR(db(true_peaks.add(CaptureBuffer(sine.next())).left), -23.0, 0.1);
}

// Below the integrated loudness's gate, -70 LUFS, the figures go on down to what shows as
// -99.9; only quieter than that, as a 16-bit sound's last bit now and then, is -inf.
TEST(loudness_meter, quiet_sounds_read_below_the_gate_down_to_the_lowest_figure_shown) {
    for (const double dbfs : {-60.0, -72.0, -80.0}) {
        SCOPED_TRACE(testing::Message() << dbfs << " dBFS");
        LoudnessMeter meter;
        Sine sine(kFullScale * std::pow(10.0, dbfs / 20), 1000);
        for (int i = 0; i < 130; ++i) meter.add(CaptureBuffer(sine.next()));
        ASSERT_TRUE(meter.momentary_lufs());
        ASSERT_TRUE(meter.short_term_lufs());
        EXPECT_NEAR(*meter.momentary_lufs(), dbfs, 0.5) << "within its 16 bits' rounding";
        EXPECT_NEAR(*meter.short_term_lufs(), dbfs, 0.5);
    }
    LoudnessMeter meter;
    std::array<std::uint8_t, kBufferBytes> last_bit{};
    last_bit[0] = 1;  // L's first sample, one step over silence
    const std::array<std::uint8_t, kBufferBytes> silence{};
    for (int i = 0; i < 130; ++i) meter.add(CaptureBuffer(i % 120 == 0 ? last_bit : silence));
    EXPECT_EQ(meter.short_term_lufs(), std::nullopt);
}

TEST(loudness_meter, silence_has_no_loudness_and_no_true_peak) {
    LoudnessMeter meter;
    TruePeakMeter true_peaks;
    const std::array<std::uint8_t, kBufferBytes> silence{};
    Sine sine(8000, 1000);
    meter.add(CaptureBuffer(sine.next()));
    true_peaks.add(CaptureBuffer(sine.next()));
    for (int i = 0; i < 130; ++i) {
        meter.add(CaptureBuffer(silence));
        const TruePeaks peaks = true_peaks.add(CaptureBuffer(silence));
        if (i > 0) {
            EXPECT_EQ(peaks.left, 0.0);
            EXPECT_EQ(peaks.right, 0.0);
        }
    }
    EXPECT_EQ(meter.momentary_lufs(), std::nullopt);
    EXPECT_EQ(meter.short_term_lufs(), std::nullopt);
}

// A buffer that does not start on a sample boundary measures as the same samples aligned.
TEST(loudness_meter, a_buffer_at_an_odd_address_measures_the_same) {
    LoudnessMeter aligned_meter, odd_meter;
    TruePeakMeter aligned_peaks, odd_peaks;
    Sine sine(20000, 997);
    alignas(8) std::array<std::uint8_t, kBufferBytes + 1> odd{};
    for (int i = 0; i < 50; ++i) {
        const auto& bytes = sine.next();
        std::copy(bytes.begin(), bytes.end(), odd.begin() + 1);
        const CaptureBuffer odd_buffer(odd.data() + 1, kBufferBytes);
        aligned_meter.add(CaptureBuffer(bytes));
        odd_meter.add(odd_buffer);
        const TruePeaks a = aligned_peaks.add(CaptureBuffer(bytes));
        const TruePeaks o = odd_peaks.add(odd_buffer);
        ASSERT_EQ(a.left, o.left) << i;
        ASSERT_EQ(a.right, o.right) << i;
    }
    EXPECT_EQ(aligned_meter.short_term_lufs(), odd_meter.short_term_lufs());
}

// Every measure, the programme's too, read as the views read them.
TEST(loudness_meter, measuring_a_buffer_allocates_nothing) {
    Measures measures;
    Sine sine(20000, 997);
    const std::size_t before = test_sound::allocations_so_far();
    for (int i = 0; i < 400; ++i) {
        static_cast<void>(measures.add(CaptureBuffer(sine.next())));
        static_cast<void>(measures.loudness.momentary_lufs());
        static_cast<void>(measures.loudness.short_term_lufs());
        static_cast<void>(measures.programme.figures());
        if (i == 200) measures.programme.pause();
        if (i == 250) measures.programme.resume();
        if (i == 300) measures.start_again();
    }
    EXPECT_EQ(test_sound::allocations_so_far(), before);
}

// libebur128, the measures' reference implementation, fed the same buffers.
class Reference {
  public:
    Reference()
        : state_(
              ebur128_init(kChannelsPerFrame, kFramesPerSecond, EBUR128_MODE_M | EBUR128_MODE_S)) {}
    ~Reference() { ebur128_destroy(&state_); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    void add(const std::vector<std::int16_t>& samples) {
        ebur128_add_frames_short(state_, samples.data(), kFramesPerBuffer);
    }
    std::optional<double> momentary() const { return audible(ebur128_loudness_momentary); }
    std::optional<double> short_term() const { return audible(ebur128_loudness_shortterm); }

  private:
    std::optional<double> audible(int (*measure)(ebur128_state*, double*)) const {
        double lufs = 0;
        if (measure(state_, &lufs) != EBUR128_SUCCESS) return std::nullopt;
        if (!(lufs > LoudnessMeter::kQuietestShownLufs)) return std::nullopt;
        return lufs;
    }
    ebur128_state* state_;
};

// A programme that goes through what the measures must follow: noise at many levels, full
// scale squares and clipped crests, a quarter-rate sine off its crest, bass under the high-pass,
// one-sample clicks, L and R apart, and silences short and long (the filters' fading residue).
std::vector<std::int16_t> programme_buffer(int index, std::mt19937& random) {
    std::vector<std::int16_t> samples(std::size_t{kFramesPerBuffer} * kChannelsPerFrame);
    const int kind = index / 12 % 8;
    const double level = std::pow(10.0, -(index % 12) * 6.0 / 20);  // 0 to -66 dBFS
    std::normal_distribution<double> noise(0.0, 0.3 * kFullScale * level);
    for (std::size_t f = 0; f < std::size_t{kFramesPerBuffer}; ++f) {
        const double t = static_cast<double>(index * kFramesPerBuffer) + static_cast<double>(f);
        double left = 0, right = 0;
        switch (kind) {
            case 0:
                left = noise(random), right = noise(random);
                break;
            case 1:
                left = right = (f / 7 % 2 != 0 ? 1 : -1) * kFullScale * level;
                break;
            case 2:
                left = kFullScale * std::sin(std::numbers::pi * (t / 2 + 0.25));
                right = -left * level;
                break;
            case 3:
                left = 1.5 * kFullScale * level *
                       std::sin(2 * std::numbers::pi * t * 31 / kFramesPerSecond);
                break;
            case 4:
                right = f % 300 == 0 ? kFullScale * level : 0;
                break;
            case 5:
                break;  // silence
            case 6:
                left = noise(random) * 4, right = 0.5 * left;
                break;  // clipped
            default:
                left = kFullScale * level *
                       std::sin(2 * std::numbers::pi * t * 15000 / kFramesPerSecond);
                break;
        }
        const auto word = [](double v) {
            return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
        };
        samples[2 * f] = word(left);
        samples[2 * f + 1] = word(right);
    }
    return samples;
}

// Buffer by buffer, over 8 s of the programme: both loudness figures as libebur128 gives them,
// from the first buffer on (its windows start out as silence too) and past the 3 s window's
// wrap, down to the lowest figure shown. (libebur128's true peak reads low near the top of the
// band: the true peak is held to the signals' own peaks in true_peak_test.cpp.) On this sound,
// much of it not band-limited at all, the true peak stays between the samples' peak and the
// most the interpolation can add to it, and is the same worked four floats at a time.
TEST(loudness_meter, measures_what_libebur128_measures) {
    LoudnessMeter meter;
    TruePeakMeter true_peaks, four_at_a_time(TruePeakMeter::Vectors::four);
    Reference reference;
    std::mt19937 random(2026);
    std::array<int, 2> sample_peak_before{};
    for (int i = 0; i < 320; ++i) {
        SCOPED_TRACE(testing::Message() << "buffer " << i);
        const std::vector<std::int16_t> samples = programme_buffer(i, random);
        std::array<std::uint8_t, kBufferBytes> bytes{};
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        meter.add(CaptureBuffer(bytes));
        reference.add(samples);
        for (const auto& [mine, its] :
             {std::pair{meter.momentary_lufs(), reference.momentary()},
              std::pair{meter.short_term_lufs(), reference.short_term()}}) {
            ASSERT_EQ(mine.has_value(), its.has_value());
            if (mine) {
                ASSERT_NEAR(*mine, *its, 1e-6);
            }
        }
        // A reading takes in the last frames of the buffer before, too.
        const TruePeaks peaks = true_peaks.add(CaptureBuffer(bytes));
        const TruePeaks portable = four_at_a_time.add(CaptureBuffer(bytes));
        ASSERT_EQ(peaks.left, portable.left) << "eight floats at a time or four, the same";
        ASSERT_EQ(peaks.right, portable.right);
        for (std::size_t c = 0; c < 2; ++c) {
            int sample_peak = 0;
            for (std::size_t s = c; s < samples.size(); s += 2) {
                sample_peak = std::max(sample_peak, std::abs(int{samples[s]}));
            }
            const double peak = c == 0 ? peaks.left : peaks.right;
            ASSERT_GE(peak, sample_peak / kFullScale);
            const double most = std::max(sample_peak, sample_peak_before[c]) / kFullScale *
                                TruePeakMeter::most_over_sample_peak();
            ASSERT_LE(peak, most);
            sample_peak_before[c] = sample_peak;
        }
    }
}

}  // namespace
}  // namespace orvalis
