// SPDX-License-Identifier: GPL-3.0-or-later
#include "buffer_cycle.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "test_buffer.h"

namespace orvalis {
namespace {

using testing::TestBuffer;

// The settings of a cycle besides the two texts.
struct Switches {
    MidSideScale mid_side = MidSideScale::minus_6db;
    bool peak_hold = false;
    bool side_boost = false;
};

// The options a cycle runs with, from the texts as converted and the switches.
CycleOptions options_for(const Calibration& calibration, Decay decay, const Switches& s) {
    return {.mid_side = s.mid_side,
            .meter = {.divisor = calibration.divisor,
                      .decay = decay.per_buffer,
                      .side_boost = s.side_boost,
                      .peak_hold = s.peak_hold},
            .lamp_true_peaks = std::nullopt};
}

class buffer_cycle : public ::testing::Test {
  protected:
    buffer_cycle() { fill_scale_table(table); }

    // One buffer, metered with both texts as they convert.
    MeterFrame run(const TestBuffer& b, std::string_view cal, std::string_view decay = "2",
                   const Switches& s = {}, std::string_view separator = ".") {
        const CycleOptions o = options_for(calibrate(cal, separator), convert_decay(decay), s);
        return process_buffer(b.view(), o, table, state);
    }

    ScaleTable table;
    MeterState state;
};

TEST_F(buffer_cycle, silent_buffer_after_a_loud_one) {
    TestBuffer loud;
    loud.set(100, 30000, -30000);  // overloads; S = 30000
    const TestBuffer silent;
    const MeterFrame first = run(loud, " -12", " 2");
    EXPECT_EQ(first.lamp, LampCommand::light);
    const MeterFrame second = run(silent, " -12", " 2");
    EXPECT_EQ(second.lamp, LampCommand::none);
    EXPECT_EQ(state.over_count, 9);
    for (std::size_t c = 0; c < kChannels; ++c) {
        EXPECT_EQ(second.level[c], first.level[c] > 1 ? first.level[c] - 2 : 1) << c;
    }
    EXPECT_EQ(first.level[L], table.entry[3000]);
    EXPECT_EQ(first.level[M], 1);
}

// Given true peaks, the lamp reads them in place of the sample peaks, with the same hold; the
// bars stay sample peaks.
TEST_F(buffer_cycle, the_lamp_reads_the_true_peaks_it_is_given) {
    TestBuffer below;  // samples at about -3.5 dBFS: under the sample-peak threshold
    below.fill(21900, -21900);
    TestBuffer over;
    over.fill(30000, 0);
    const TruePeaks crest{0.944, 0.0};  // about -0.5 dBTP between those samples
    const TruePeaks quiet{0.67, 0.67};
    const auto run_on = [&](const TestBuffer& b, std::optional<TruePeaks> lamp_true_peaks) {
        CycleOptions o = options_for(calibrate(" 0", "."), convert_decay("2"), {});
        o.lamp_true_peaks = lamp_true_peaks;
        return process_buffer(b.view(), o, table, state);
    };
    EXPECT_EQ(run_on(below, std::nullopt).lamp, LampCommand::darken);
    const MeterFrame sample_levels = run_on(below, std::nullopt);
    state = MeterState{};
    const MeterFrame lit = run_on(below, crest);
    EXPECT_EQ(lit.lamp, LampCommand::light);
    EXPECT_EQ(lit.level, sample_levels.level) << "the bars stay sample peaks";
    EXPECT_EQ(state.over_count, kLampHold);
    EXPECT_EQ(run_on(over, quiet).lamp, LampCommand::none) << "the sample peaks no longer light it";
    EXPECT_EQ(state.over_count, kLampHold - 1);
    EXPECT_EQ(run_on(below, TruePeaks{0.0, 0.95}).lamp, LampCommand::light) << "R alone";
}

// The true-peak threshold is the sample peaks' 27520 as a ratio to full scale, strictly above.
TEST(true_peak_overload, is_strictly_above_the_sample_threshold_as_a_ratio) {
    const double at = kOverloadThreshold / 32768.0;
    const double next = std::nextafter(at, 2.0);
    struct Case {
        TruePeaks peaks;
        bool overload;
    };
    const Case cases[] = {
        {{0, 0}, false},   {{at, at}, false}, {{next, 0}, true},
        {{0, next}, true}, {{1.4, 0}, true},  {{0.84, 0.839}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(true_peak_overload(c.peaks), c.overload) << c.peaks.left << " " << c.peaks.right;
    }
}

TEST_F(buffer_cycle, unconverted_calibration_meters_at_0_dB) {
    TestBuffer b;
    b.fill(16000, 8000);
    EXPECT_FALSE(calibrate("x", ".").ok);
    const MeterFrame bad = run(b, "x");

    state = MeterState{};
    EXPECT_TRUE(calibrate(" 0", ".").ok);
    const MeterFrame zero_db = run(b, " 0");
    EXPECT_EQ(bad.level, zero_db.level);
    EXPECT_EQ(bad.level[L], table.entry[16000 / kZeroDbDivisor]);
}

TEST_F(buffer_cycle, unconverted_decay_falls_by_2) {
    TestBuffer loud;
    loud.fill(8190, 8190);
    run(loud, "-12", "5");
    EXPECT_FALSE(convert_decay("").ok);
    EXPECT_EQ(run(TestBuffer{}, "-12", "").level[L], 144);
}

TEST_F(buffer_cycle, comma_locale) {
    TestBuffer b;
    b.fill(900, 900);
    const Calibration comma = calibrate("-12,5", ",");
    EXPECT_TRUE(comma.ok);
    EXPECT_EQ(comma.headroom, "4,5 dB");
    EXPECT_EQ(run(b, "-12,5", "2", {}, ",").level[L], table.entry[900 / 9]);
    const Calibration point = calibrate("-12.5", ",");
    EXPECT_FALSE(point.ok);
    EXPECT_EQ(point.headroom, "");
}

TEST_F(buffer_cycle, settings_reach_their_steps) {
    TestBuffer b;
    b.fill(1000, 1000);   // M 1000 at -6 dB, 1400 at -3 dB
    b.set(3, 300, -105);  // S 202 at -6 dB, 287 at -3 dB
    // divisor 1 at -32 dB: the index is the peak itself
    using enum MidSideScale;
    EXPECT_EQ(run(b, "-32", "2", {.mid_side = minus_6db}).level[M], table.entry[1000]);
    state = MeterState{};
    EXPECT_EQ(run(b, "-32", "2", {.mid_side = minus_3db}).level[M], table.entry[1400]);
    state = MeterState{};
    EXPECT_EQ(run(b, "-32", "2", {.mid_side = minus_6db, .side_boost = true}).level[S],
              table.entry[2020]);
    state = MeterState{};
    EXPECT_EQ(run(b, "-32", "2", {.mid_side = minus_3db}).level[S], table.entry[287]);
    // peak_hold: a quiet buffer gives no lamp command instead of darken.
    EXPECT_EQ(run(TestBuffer{}, "-32", "2", {.peak_hold = false}).lamp, LampCommand::darken);
    EXPECT_EQ(run(TestBuffer{}, "-32", "2", {.peak_hold = true}).lamp, LampCommand::none);
}

TEST_F(buffer_cycle, each_buffer_meters_with_the_texts_of_its_own) {
    TestBuffer b;
    b.fill(8190, 8190);
    EXPECT_EQ(run(b, "-12").level[L], 146);          // divisor 10: mark 4
    EXPECT_EQ(run(b, "nope", "bad").level[L], 144);  // 0 dB target is lower: the bar falls by 2
    EXPECT_EQ(run(b, "-20", "1").level[L], table.entry[8190 / 4]);
}

// A run of buffers, the texts changing between them: each buffer meters with the divisor and
// decay its texts name, boxes that fail included, in both M-S modes.
TEST_F(buffer_cycle, a_run_of_texts_meters_with_what_each_names) {
    struct Step {
        std::int32_t left, right;
        const char* cal;
        const char* decay;
        bool cal_ok;
        const char* headroom;  // "" when the calibration fails
        bool decay_ok;
        std::array<Level, kChannels> at_6_db;  // M-S at -6 dB, S+20 on, no peak hold
        std::array<Level, 2> ms_at_3_db;       // M and S at -3 dB, peak hold on
        LampCommand lamp;
    };
    using enum LampCommand;
    const Step steps[] = {
        // divisor 10; S 30000 boosted is off the scale
        {30000, -30000, " -12", " 2", true, "4 dB", true, {247, 247, 1, 255}, {1, 255}, light},
        {0, 0, " -12", " 2", true, "4 dB", true, {245, 245, 1, 253}, {1, 253}, none},
        // 0 dB (divisor 40) and a decay of 10
        {8190, 100, "abc", "$A", false, "", true, {235, 235, 18, 243}, {25, 243}, none},
        // divisor 4, the default decay of 2
        {400, 8190, "-20", "", true, "12 dB", false, {233, 233, 165, 255}, {192, 241}, none},
        {0, 0, "-8,5", "x", true, "0,5 dB", false, {231, 231, 163, 253}, {190, 239}, none},
        // a negative decay raises the bars
        {32767, 32767, "1e400", "-3", false, "", true, {234, 234, 166, 255}, {193, 242}, light},
        {0, 0, ".", "0", false, "", true, {234, 234, 166, 255}, {193, 242}, none},
        {12000,
         -12000,
         "+5E-1 ",
         "2 ",
         true,
         "-8,5 dB",
         false,
         {232, 232, 164, 253},
         {191, 240},
         none},
    };
    for (const MidSideScale mid_side : testing::kBothScales) {
        SCOPED_TRACE(testing::scale_name(mid_side));
        const bool halved = mid_side == MidSideScale::minus_6db;
        const Switches switches{.mid_side = mid_side, .peak_hold = !halved, .side_boost = halved};
        state = MeterState{};
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.cal) + " / " + step.decay);
            const Calibration calibration = calibrate(step.cal, ",");
            const Decay decay = convert_decay(step.decay);
            EXPECT_EQ(calibration.ok, step.cal_ok);
            EXPECT_EQ(calibration.headroom, step.headroom);
            EXPECT_EQ(decay.ok, step.decay_ok);
            TestBuffer b;
            b.fill(step.left, step.right);
            const MeterFrame got =
                process_buffer(b.view(), options_for(calibration, decay, switches), table, state);
            EXPECT_EQ(got.lamp, step.lamp);
            std::array<Level, kChannels> want = step.at_6_db;
            if (!halved) {
                want[M] = step.ms_at_3_db[0];
                want[S] = step.ms_at_3_db[1];
            }
            EXPECT_EQ(got.level, want);
        }
    }
}

}  // namespace
}  // namespace orvalis
