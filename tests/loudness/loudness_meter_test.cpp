// SPDX-License-Identifier: GPL-3.0-or-later
#include "loudness_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>

#include "buffer_cycle.h"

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

TEST(loudness_meter, the_true_peak_of_a_quarter_rate_sine_is_3_db_over_its_samples) {
    LoudnessMeter meter;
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
TEST(loudness_meter, the_lamp_lights_on_the_sine_only_when_it_reads_true_peaks) {
    for (const bool true_peak : {false, true}) {
        SCOPED_TRACE(true_peak ? "true peak" : "sample peak");
        LoudnessMeter meter;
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
    EXPECT_EQ(meter.momentary_lufs(), std::nullopt) << "before any buffer";
    EXPECT_EQ(meter.short_term_lufs(), std::nullopt);
    Sine sine(kFullScale * std::pow(10.0, -23.0 / 20), 1000);
    for (int i = 0; i < 130; ++i) meter.add(CaptureBuffer(sine.next()));  // 3.24 s
    ASSERT_TRUE(meter.momentary_lufs());
    ASSERT_TRUE(meter.short_term_lufs());
    EXPECT_NEAR(*meter.momentary_lufs(), -23.0, 0.1);
    EXPECT_NEAR(*meter.short_term_lufs(), -23.0, 0.1);
    EXPECT_NEAR(db(meter.add(CaptureBuffer(sine.next())).left), -23.0, 0.1);
}

TEST(loudness_meter, silence_has_no_loudness_and_no_true_peak) {
    LoudnessMeter meter;
    const std::array<std::uint8_t, kBufferBytes> silence{};
    Sine sine(8000, 1000);
    meter.add(CaptureBuffer(sine.next()));
    for (int i = 0; i < 130; ++i) {
        const TruePeaks peaks = meter.add(CaptureBuffer(silence));
        if (i > 0) {
            EXPECT_EQ(peaks.left, 0.0);
        }
    }
    EXPECT_EQ(meter.momentary_lufs(), std::nullopt);
    EXPECT_EQ(meter.short_term_lufs(), std::nullopt);
}

// A buffer that does not start on a sample boundary measures as the same samples aligned.
TEST(loudness_meter, a_buffer_at_an_odd_address_measures_the_same) {
    LoudnessMeter aligned_meter, odd_meter;
    Sine sine(20000, 997);
    alignas(8) std::array<std::uint8_t, kBufferBytes + 1> odd{};
    for (int i = 0; i < 50; ++i) {
        const auto& bytes = sine.next();
        std::copy(bytes.begin(), bytes.end(), odd.begin() + 1);
        const TruePeaks a = aligned_meter.add(CaptureBuffer(bytes));
        const TruePeaks o = odd_meter.add(CaptureBuffer(odd.data() + 1, kBufferBytes));
        ASSERT_EQ(a.left, o.left) << i;
        ASSERT_EQ(a.right, o.right) << i;
    }
    EXPECT_EQ(aligned_meter.short_term_lufs(), odd_meter.short_term_lufs());
}

}  // namespace
}  // namespace orvalis
