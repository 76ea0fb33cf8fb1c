// SPDX-License-Identifier: GPL-3.0-or-later
// The true peak against the peak of the continuous signal the samples were taken from, worked
// out from its sines: within 0.1 dB for any sound below 20 kHz.
#include "true_peak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

#include "sum_of_sines.h"

namespace orvalis {
namespace {

using test_sound::Partial;
using test_sound::peak_between;
using test_sound::Sines;
using test_sound::SinesSource;

constexpr double kToleranceDb = 0.1;

double db(double ratio) { return 20 * std::log10(ratio); }

// What a buffer's reading covers: the reconstruction up to kLatencyFrames before its end, from
// as far before its start; and its own samples.
double reference_for_buffer(const Sines& sines, std::int64_t first_frame) {
    const auto begin = static_cast<double>(first_frame - TruePeakMeter::kLatencyFrames);
    const double end = begin + kFramesPerBuffer;
    double peak = peak_between(sines, begin, end);
    for (int f = kFramesPerBuffer - TruePeakMeter::kLatencyFrames; f < kFramesPerBuffer; ++f) {
        peak = std::max(peak, std::fabs(test_sound::value_at(sines, double(first_frame + f))));
    }
    return peak;
}

// Every buffer's reading of L against the reference, after the first (which starts on
// silence). Returns the worst error in dB.
double worst_error_db(const SinesSource& source, int buffers) {
    TruePeakMeter meter;
    double worst = 0;
    for (int b = 0; b < buffers; ++b) {
        const std::int64_t first = std::int64_t{b} * kFramesPerBuffer;
        const TruePeaks peaks = meter.add(CaptureBuffer(source.buffer_at(first)));
        if (b == 0) continue;
        const double error = db(peaks.left / reference_for_buffer(source.left(), first));
        if (std::fabs(error) > std::fabs(worst)) worst = error;
    }
    return worst;
}

// The crest of a band of sines all in phase at one moment, between two samples: the hardest
// case for a reading between samples, its reference exactly the sum of the amplitudes.
Sines crest(double low_hertz, double high_hertz, int partials, double at_frame, double peak) {
    Sines sines;
    for (int k = 0; k < partials; ++k) {
        const double hertz = low_hertz + (high_hertz - low_hertz) * k / std::max(partials - 1, 1);
        sines.push_back({.amplitude = peak / partials,
                         .hertz = hertz,
                         .phase = -2 * std::numbers::pi * hertz * at_frame / kFramesPerSecond});
    }
    return sines;
}

TEST(true_peak, steady_sines_read_their_amplitude_at_any_phase) {
    for (const double hertz : {997.0, 3000.0, 5512.5, 8000.0, 11025.0, 12000.0, 14700.0, 16000.0,
                               17000.0, 18000.0, 19000.0, 19500.0, 19900.0}) {
        for (int phase = 0; phase < 12; ++phase) {
            SCOPED_TRACE(::testing::Message() << hertz << " Hz, phase " << phase << "/12");
            const SinesSource source(
                Sines{{.amplitude = 0.9, .hertz = hertz, .phase = phase * std::numbers::pi / 12}});
            EXPECT_NEAR(worst_error_db(source, 3), 0, kToleranceDb);
        }
    }
}

// Crests of bands up to the top: flat from DC, and ever narrower bands just under 20 kHz, so
// near a single sine at the band's top, at offsets across the gap between two samples.
TEST(true_peak, isolated_crests_between_samples_read_their_peak) {
    struct Band {
        double low, high;
        int partials;
    };
    for (const Band band : {Band{20, 19900, 200}, Band{12000, 19900, 80}, Band{16000, 19900, 40},
                            Band{17500, 18500, 10}, Band{19000, 19950, 10}}) {
        for (int eighth = 0; eighth <= 4; ++eighth) {
            SCOPED_TRACE(::testing::Message() << band.low << " to " << band.high << " Hz, crest "
                                              << eighth << "/8 of a sample past a sample");
            // Mid second buffer: the signal's largest magnitude, the sum of the amplitudes.
            const double at = 1.5 * kFramesPerBuffer + eighth / 8.0;
            TruePeakMeter meter;
            const SinesSource source(crest(band.low, band.high, band.partials, at, 0.9));
            meter.add(CaptureBuffer(source.buffer_at(0)));
            const TruePeaks peaks = meter.add(CaptureBuffer(source.buffer_at(kFramesPerBuffer)));
            EXPECT_NEAR(db(peaks.left / 0.9), 0, kToleranceDb);
            EXPECT_EQ(peaks.left, peaks.right);
        }
    }
}

// A loud master clipped and then band-limited below 20 kHz, as a limiter and the encoding
// after it leave one: its samples near full scale, its crests over it between them; and noise
// above 12 kHz, buffer by buffer.
TEST(true_peak, a_clipped_master_and_high_noise_read_their_peaks_buffer_by_buffer) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> turn(0, 2 * std::numbers::pi);
    // The master repeats every 441 frames (100 Hz); its clipped wave is worked out finely over
    // one period and its harmonics under 20 kHz are kept, in full.
    Sines tones;
    for (int h = 1; h <= 30; ++h) tones.push_back({1.0 / h, 100.0 * h, turn(random)});
    constexpr int kFine = 441 * 32;
    std::vector<double> clipped(kFine);
    for (int i = 0; i < kFine; ++i) {
        clipped[static_cast<std::size_t>(i)] =
            std::clamp(test_sound::value_at(tones, i * 441.0 / kFine), -0.6, 0.6);
    }
    Sines master;
    for (int h = 1; 100.0 * h < 20000; ++h) {
        double re = 0, im = 0;
        for (int i = 0; i < kFine; ++i) {
            const double a = 2 * std::numbers::pi * h * i / kFine;
            re += clipped[static_cast<std::size_t>(i)] * std::cos(a);
            im -= clipped[static_cast<std::size_t>(i)] * std::sin(a);
        }
        master.push_back({.amplitude = 2 * std::hypot(re, im) / kFine * 1.4,
                          .hertz = 100.0 * h,
                          .phase = std::atan2(im, re)});
    }
    SCOPED_TRACE("clipped master");
    const double master_error = worst_error_db(SinesSource(master), 8);
    EXPECT_NEAR(master_error, 0, kToleranceDb);

    Sines noise;
    std::normal_distribution<double> amplitude(0, 1);
    for (double hertz = 12000; hertz < 20000; hertz += 25) {
        noise.push_back({std::fabs(amplitude(random)) * 0.01, hertz, turn(random)});
    }
    SCOPED_TRACE("noise above 12 kHz");
    EXPECT_NEAR(worst_error_db(SinesSource(noise), 6), 0, kToleranceDb);
}

// A quarter of the rate at 45 degrees, amplitude 0.5: every sample at 0.354, the crest midway
// between them at -6.02 dBTP, which shows as -6.0.
TEST(true_peak, a_crest_midway_between_samples_reads_to_the_tenth_of_a_db) {
    TruePeakMeter meter;
    const SinesSource source(
        Sines{{.amplitude = 0.5, .hertz = kFramesPerSecond / 4.0, .phase = std::numbers::pi / 4}});
    for (int b = 0; b < 3; ++b) {
        const TruePeaks peaks = meter.add(CaptureBuffer(source.buffer_at(b * kFramesPerBuffer)));
        if (b == 0) continue;
        EXPECT_NEAR(db(peaks.left), db(0.5), 0.02);
        EXPECT_NEAR(db(peaks.right), db(0.5), 0.02);
    }
}

}  // namespace
}  // namespace orvalis
