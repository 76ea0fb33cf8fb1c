// SPDX-License-Identifier: GPL-3.0-or-later
// The programme's measures through the meter's own path (Measures, as the model feeds it): the
// EBU's test cases that a 44.1 kHz 16-bit stereo meter can take, the histograms against the
// exact gated figures of the same blocks, pause, resume and reset, and a day's memory.
#include "programme_meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "allocation_count.h"
#include "measures.h"
#include "sum_of_sines.h"

namespace orvalis {
namespace {

double db(double ratio) { return 20 * std::log10(ratio); }
double lufs_of(double mean_square) { return -0.691 + 10 * std::log10(mean_square); }

struct Tone {
    double dbfs;  // each channel's amplitude, 0 dBFS a sine peaking at full scale
    double seconds;
};

// Buffers of one stereo sine through a sequence of levels without a break in its phase, to the
// last whole buffer: a sine cut off is no longer band-limited, and the ringing of the cut
// stands over its crests in the reconstruction.
class ToneSequence {
  public:
    ToneSequence(double hertz, double phase_degrees, std::vector<Tone> tones)
        : step_(2 * std::numbers::pi * hertz / kFramesPerSecond),
          phase_(phase_degrees * std::numbers::pi / 180) {
        for (const Tone& tone : tones) {
            const auto frames =
                static_cast<std::int64_t>(std::lround(tone.seconds * kFramesPerSecond));
            segments_.push_back({std::pow(10.0, tone.dbfs / 20), frames});
            buffers_left_ += frames;
        }
        buffers_left_ /= kFramesPerBuffer;
    }

    bool next(std::array<std::uint8_t, kBufferBytes>& bytes) {
        if (buffers_left_ == 0) return false;
        --buffers_left_;
        for (std::size_t f = 0; f < std::size_t{kFramesPerBuffer}; ++f) {
            while (segment_ < segments_.size() && done_in_segment_ == segments_[segment_].frames) {
                ++segment_;
                done_in_segment_ = 0;
            }
            const double amplitude = segments_[segment_].amplitude;
            const auto word = static_cast<std::uint16_t>(
                test_sound::sample_word(amplitude * std::sin(phase_ + step_ * double(frame_))));
            for (std::size_t at : {4 * f, 4 * f + 2}) {
                bytes[at] = static_cast<std::uint8_t>(word & 0xFF);
                bytes[at + 1] = static_cast<std::uint8_t>(word >> 8);
            }
            ++frame_;
            ++done_in_segment_;
        }
        return true;
    }

  private:
    struct Segment {
        double amplitude;
        std::int64_t frames;
    };
    double step_, phase_;
    std::vector<Segment> segments_;
    std::size_t segment_ = 0;
    std::int64_t done_in_segment_ = 0;
    std::int64_t frame_ = 0;
    std::int64_t buffers_left_ = 0;
};

// EBU Tech 3341's minimum requirements and Tech 3342's loudness range cases, each with its
// tolerance. What a stereo 44.1 kHz meter cannot take is left out or adapted: case 6 is five
// channels, of which a stereo capture gets L and R (at -28 dBFS, so -28.0 LUFS where the five
// make -23.0); cases 7 and 8 (and Tech 3342's 5 and 6) are authentic programme files, stood in
// for by a_programme_reads_the_exact_gated_figures_of_its_blocks below. The true-peak cases
// are fractions of the sample rate, so they carry over to 44.1 kHz; their tolerance is the
// meter's own 0.1 dB rather than Tech 3341's +0.2/-0.4 dB.
TEST(programme_meter, ebu_test_cases_read_within_their_tolerance) {
    struct Case {
        const char* name;
        double hertz;
        double phase_degrees;
        std::vector<Tone> tones;
        std::optional<double> momentary_and_short_term;  // at the end, +-0.1 LU
        std::optional<double> integrated;                // +-0.1 LU
        std::optional<double> range;                     // +-1 LU
        std::optional<double> max_true_peak;             // +-0.1 dB
    };
    constexpr double kQuarter = kFramesPerSecond / 4.0;
    const Case cases[] = {
        {"3341 case 1", 1000, 0, {{-23, 20}}, -23.0, -23.0, {}, {}},
        {"3341 case 2", 1000, 0, {{-33, 20}}, -33.0, -33.0, {}, {}},
        {"3341 case 3", 1000, 0, {{-36, 10}, {-23, 60}, {-36, 10}}, {}, -23.0, {}, {}},
        {"3341 case 4",
         1000,
         0,
         {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}},
         {},
         -23.0,
         {},
         {}},
        {"3341 case 5", 1000, 0, {{-26, 20}, {-20, 20.1}, {-26, 20}}, {}, -23.0, {}, {}},
        {"3341 case 6, L and R", 1000, 0, {{-28, 20}}, {}, -28.0, {}, {}},
        {"3341 case 15", kQuarter, 0, {{db(0.5), 1}}, {}, {}, {}, db(0.5)},
        {"3341 case 16", kQuarter, 45, {{db(0.5), 1}}, {}, {}, {}, db(0.5)},
        {"3341 case 17", kFramesPerSecond / 6.0, 60, {{db(0.5), 1}}, {}, {}, {}, db(0.5)},
        {"3341 case 18", kFramesPerSecond / 8.0, 67.5, {{db(0.5), 1}}, {}, {}, {}, db(0.5)},
        {"3341 case 19", kQuarter, 45, {{db(1.41), 1}}, {}, {}, {}, db(1.41)},
        {"3342 case 1", 1000, 0, {{-20, 20}, {-30, 20}}, {}, {}, 10.0, {}},
        {"3342 case 2", 1000, 0, {{-20, 20}, {-15, 20}}, {}, {}, 5.0, {}},
        {"3342 case 3", 1000, 0, {{-40, 20}, {-20, 20}}, {}, {}, 20.0, {}},
        {"3342 case 4",
         1000,
         0,
         {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}},
         {},
         {},
         15.0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Measures measures;
        ToneSequence tones(c.hertz, c.phase_degrees, c.tones);
        std::array<std::uint8_t, kBufferBytes> bytes{};
        // The sine switched on rings too: the measurement starts once it is under way, a
        // buffer in, as on a sound already playing.
        ASSERT_TRUE(tones.next(bytes));
        static_cast<void>(measures.add(CaptureBuffer(bytes)));
        measures.programme.reset();
        while (tones.next(bytes)) static_cast<void>(measures.add(CaptureBuffer(bytes)));
        const ProgrammeFigures figures = measures.programme.figures();
        if (c.momentary_and_short_term) {
            ASSERT_TRUE(measures.loudness.momentary_lufs());
            ASSERT_TRUE(measures.loudness.short_term_lufs());
            EXPECT_NEAR(*measures.loudness.momentary_lufs(), *c.momentary_and_short_term, 0.1);
            EXPECT_NEAR(*measures.loudness.short_term_lufs(), *c.momentary_and_short_term, 0.1);
        }
        if (c.integrated) {
            ASSERT_TRUE(figures.integrated_lufs);
            EXPECT_NEAR(*figures.integrated_lufs, *c.integrated, 0.1);
        }
        if (c.range) {
            ASSERT_TRUE(figures.range_lu);
            EXPECT_NEAR(*figures.range_lu, *c.range, 1.0);
        }
        if (c.max_true_peak) {
            ASSERT_TRUE(figures.max_true_peak_dbtp);
            EXPECT_NEAR(*figures.max_true_peak_dbtp, *c.max_true_peak, 0.1);
        }
    }
}

// The exact BS.1770-4 and Tech 3342 figures of a set of blocks and 3 s values, all kept.
double exact_integrated(const std::vector<double>& blocks) {
    std::vector<double> audible;
    for (double z : blocks) {
        if (lufs_of(z) >= -70) audible.push_back(z);
    }
    double sum = 0;
    for (double z : audible) sum += z;
    const double gate = lufs_of(sum / double(audible.size())) - 10;
    double gated_sum = 0;
    int gated = 0;
    for (double z : audible) {
        if (lufs_of(z) > gate) gated_sum += z, ++gated;
    }
    return lufs_of(gated_sum / gated);
}

double exact_range(const std::vector<double>& short_terms) {
    std::vector<double> audible;
    for (double z : short_terms) {
        if (lufs_of(z) >= -70) audible.push_back(z);
    }
    double sum = 0;
    for (double z : audible) sum += z;
    const double gate = lufs_of(sum / double(audible.size())) - 20;
    std::vector<double> values;
    for (double z : audible) {
        if (lufs_of(z) > gate) values.push_back(lufs_of(z));
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double p) {
        return values[static_cast<std::size_t>(std::floor(p * double(values.size() - 1) + 0.5))];
    };
    return at(0.95) - at(0.10);
}

// In place of the authentic programmes: six minutes of noise whose level wanders over 40 dB
// in steps of 0.57 s, with silences, the kind of spread a film's sound has. The histograms'
// figures against the exact ones of the very blocks and 3 s values they counted, read from the
// loudness meter at the programme's own steps (within 0.05 and 0.1 LU: the histograms' own
// error); and against libebur128's, which keeps blocks of its own, 100 ms apart where ours are
// 99.8 ms: over steps of level, blocks taken elsewhere give the figures another few hundredths
// of a LU, and the range's percentiles a few tenths (steady noise, both agree to 1e-5).
TEST(programme_meter, a_programme_reads_the_exact_gated_figures_of_its_blocks) {
    Measures measures;
    ebur128_state* reference =
        ebur128_init(kChannelsPerFrame, kFramesPerSecond, EBUR128_MODE_I | EBUR128_MODE_LRA);
    std::mt19937 random(3342);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<double> blocks, short_terms;
    double level = 0.1;
    constexpr int kBuffers = 6 * 60 * 40;
    for (int b = 0; b < kBuffers; ++b) {
        if (b % 23 == 0) level = std::pow(10.0, (-45 + 40 * (unit(random) + 1) / 2) / 20);
        const bool silent = b % 600 >= 560;
        std::array<std::int16_t, std::size_t{kFramesPerBuffer} * kChannelsPerFrame> samples{};
        for (auto& s : samples) s = test_sound::sample_word(silent ? 0 : level * unit(random));
        std::array<std::uint8_t, kBufferBytes> bytes{};
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        static_cast<void>(measures.add(CaptureBuffer(bytes)));
        ebur128_add_frames_short(reference, samples.data(), kFramesPerBuffer);
        const std::int64_t frames = std::int64_t{b + 1} * kFramesPerBuffer;
        if ((b + 1) % ProgrammeMeter::kBuffersPerStep != 0) continue;
        const LoudnessMeter::Windows windows = measures.loudness.windows();
        if (frames >= ProgrammeMeter::kBlockFrames) blocks.push_back(windows.momentary);
        if (frames >= ProgrammeMeter::kShortTermFrames) short_terms.push_back(windows.short_term);
    }
    const ProgrammeFigures figures = measures.programme.figures();
    ASSERT_TRUE(figures.integrated_lufs);
    ASSERT_TRUE(figures.range_lu);
    EXPECT_NEAR(*figures.integrated_lufs, exact_integrated(blocks), 0.05);
    EXPECT_NEAR(*figures.range_lu, exact_range(short_terms), 0.1);
    double integrated = 0, range = 0;
    ASSERT_EQ(ebur128_loudness_global(reference, &integrated), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_loudness_range(reference, &range), EBUR128_SUCCESS);
    EXPECT_NEAR(*figures.integrated_lufs, integrated, 0.1);
    EXPECT_NEAR(*figures.range_lu, range, 0.5);
    EXPECT_GT(*figures.range_lu, 10) << "a programme of wide range";
    EXPECT_EQ(figures.frames_measured, std::int64_t{kBuffers} * kFramesPerBuffer);
    ebur128_destroy(&reference);
}

// Paused, nothing is added and the time stops while M and S go on; resumed, it adds again from
// a block's time on; reset, it starts again, paused or not as it was.
TEST(programme_meter, pause_holds_the_figures_resume_goes_on_and_reset_starts_again) {
    Measures measures;
    const auto feed = [&](double dbfs, double seconds) {
        ToneSequence tones(1000, 0, {{dbfs, seconds}});
        std::array<std::uint8_t, kBufferBytes> bytes{};
        while (tones.next(bytes)) static_cast<void>(measures.add(CaptureBuffer(bytes)));
    };
    feed(-20, 10);
    const ProgrammeFigures before = measures.programme.figures();
    ASSERT_TRUE(before.integrated_lufs);
    EXPECT_NEAR(*before.integrated_lufs, -20, 0.1);
    EXPECT_NEAR(*before.max_true_peak_dbtp, -20, 0.1);
    EXPECT_FALSE(before.paused);

    measures.programme.pause();
    feed(-10, 10);
    const ProgrammeFigures paused = measures.programme.figures();
    EXPECT_TRUE(paused.paused);
    EXPECT_EQ(paused.integrated_lufs, before.integrated_lufs);
    EXPECT_EQ(paused.range_lu, before.range_lu);
    EXPECT_EQ(paused.max_true_peak_dbtp, before.max_true_peak_dbtp);
    EXPECT_EQ(paused.frames_measured, before.frames_measured);
    ASSERT_TRUE(measures.loudness.short_term_lufs());
    EXPECT_NEAR(*measures.loudness.short_term_lufs(), -10, 0.1) << "S goes on";

    measures.programme.resume();
    feed(-30, 10);
    const ProgrammeFigures resumed = measures.programme.figures();
    EXPECT_FALSE(resumed.paused);
    EXPECT_EQ(resumed.frames_measured, 2 * before.frames_measured);
    // As many blocks at -30 as at -20, all over the gate: their mean, and no -10 in it.
    ASSERT_TRUE(resumed.integrated_lufs);
    EXPECT_NEAR(*resumed.integrated_lufs, 10 * std::log10((0.01 + 0.001) / 2), 0.1);
    EXPECT_EQ(resumed.max_true_peak_dbtp, before.max_true_peak_dbtp);

    for (const bool paused_at_reset : {false, true}) {
        if (paused_at_reset) measures.programme.pause();
        measures.programme.reset();
        const ProgrammeFigures reset = measures.programme.figures();
        EXPECT_EQ(reset.integrated_lufs, std::nullopt);
        EXPECT_EQ(reset.range_lu, std::nullopt);
        EXPECT_EQ(reset.max_true_peak_dbtp, std::nullopt);
        EXPECT_EQ(reset.frames_measured, 0);
        EXPECT_EQ(reset.paused, paused_at_reset);
    }
}

// A day of programme: the state is the same size whatever has been measured (fixed in the
// type), the day adds no allocation, and the counts hold it all. The loudness meter's windows
// stand as they are after a tone; the programme takes them a day's worth of times.
TEST(programme_meter, a_day_of_programme_takes_no_more_memory) {
    Measures measures;
    ToneSequence tones(1000, 0, {{-18, 4}});
    std::array<std::uint8_t, kBufferBytes> bytes{};
    TruePeaks peaks;
    while (tones.next(bytes)) peaks = measures.add(CaptureBuffer(bytes));
    measures.programme.reset();
    const std::size_t before = test_sound::allocations_so_far();
    constexpr std::int64_t kDayBuffers =
        std::int64_t{24} * 3600 * kFramesPerSecond / kFramesPerBuffer;
    for (std::int64_t b = 0; b < kDayBuffers; ++b) measures.programme.add(measures.loudness, peaks);
    const ProgrammeFigures figures = measures.programme.figures();
    EXPECT_EQ(test_sound::allocations_so_far(), before);
    EXPECT_EQ(figures.frames_measured, kDayBuffers * kFramesPerBuffer);
    ASSERT_TRUE(figures.integrated_lufs);
    EXPECT_NEAR(*figures.integrated_lufs, -18, 0.1);
    ASSERT_TRUE(figures.range_lu);
    EXPECT_NEAR(*figures.range_lu, 0, 0.05);
}

}  // namespace
}  // namespace orvalis
