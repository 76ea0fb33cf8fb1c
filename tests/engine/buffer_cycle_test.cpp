// SPDX-License-Identifier: GPL-3.0-or-later
#include "buffer_cycle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "test_buffer.h"

namespace orvalis {
namespace {

using testing::TestBuffer;

class buffer_cycle : public ::testing::Test {
  protected:
    buffer_cycle() { fill_scale_table(table); }

    CycleResult run(const TestBuffer& b, std::string_view cal, std::string_view decay = "2",
                    bool ms_minus_6db = true, bool peak_hold = false, bool boost = false,
                    std::string_view separator = ".") {
        return process_buffer(b.view(), cal, decay, ms_minus_6db, peak_hold, boost, table, state,
                              separator);
    }

    ScaleTable table;
    MeterState state;
};

TEST_F(buffer_cycle, silent_buffer_after_a_loud_one) {
    TestBuffer loud;
    loud.set(100, 30000, -30000);  // overloads; S = 30000
    const TestBuffer silent;
    const CycleResult first = run(loud, " -12", " 2");
    EXPECT_EQ(first.lamp, LampCommand::light);
    EXPECT_EQ(first.frame.lamp, LampCommand::light);
    const CycleResult second = run(silent, " -12", " 2");
    EXPECT_TRUE(second.cal_ok);
    EXPECT_EQ(second.headroom, std::optional<std::string>("4 dB"));
    EXPECT_TRUE(second.decay_ok);
    EXPECT_EQ(second.lamp, LampCommand::none);
    EXPECT_EQ(state.over_count, 9);
    for (std::size_t c = 0; c < kChannels; ++c) {
        EXPECT_EQ(second.frame.level[c], first.frame.level[c] > 1 ? first.frame.level[c] - 2 : 1)
            << c;
    }
    EXPECT_EQ(first.frame.level[L], table.entry[3000]);
    EXPECT_EQ(first.frame.level[M], 1);
}

TEST_F(buffer_cycle, unconverted_calibration_meters_at_0_dB) {
    TestBuffer b;
    b.fill(16000, 8000);
    const CycleResult bad = run(b, "x");
    EXPECT_FALSE(bad.cal_ok);
    EXPECT_FALSE(bad.headroom.has_value());

    MeterState fresh;
    const CycleResult zero_db =
        process_buffer(b.view(), " 0", "2", true, false, false, table, fresh, ".");
    EXPECT_TRUE(zero_db.cal_ok);
    EXPECT_EQ(bad.frame.level, zero_db.frame.level);
    EXPECT_EQ(bad.frame.level[L], table.entry[16000 / kZeroDbDivisor]);
}

TEST_F(buffer_cycle, unconverted_decay_falls_by_2) {
    TestBuffer loud;
    loud.fill(8190, 8190);
    run(loud, "-12", "5");
    const CycleResult r = run(TestBuffer{}, "-12", "");
    EXPECT_FALSE(r.decay_ok);
    EXPECT_EQ(r.frame.level[L], 144);
}

TEST_F(buffer_cycle, comma_locale) {
    TestBuffer b;
    b.fill(900, 900);
    const CycleResult comma = run(b, "-12,5", "2", true, false, false, ",");
    EXPECT_TRUE(comma.cal_ok);
    EXPECT_EQ(comma.headroom, std::optional<std::string>("4,5 dB"));
    EXPECT_EQ(comma.frame.level[L], table.entry[900 / 9]);
    const CycleResult point = run(b, "-12.5", "2", true, false, false, ",");
    EXPECT_FALSE(point.cal_ok);
    EXPECT_FALSE(point.headroom.has_value());
}

TEST_F(buffer_cycle, settings_reach_their_steps) {
    TestBuffer b;
    b.fill(1000, 1000);   // M 1000 at -6 dB, 1400 at -3 dB
    b.set(3, 300, -105);  // S 202 at -6 dB, 287 at -3 dB
    // divisor 1 at -32 dB: the index is the peak itself
    EXPECT_EQ(run(b, "-32", "2", true).frame.level[M], table.entry[1000]);
    state = MeterState{};
    EXPECT_EQ(run(b, "-32", "2", false).frame.level[M], table.entry[1400]);
    state = MeterState{};
    EXPECT_EQ(run(b, "-32", "2", true, false, true).frame.level[S], table.entry[2020]);
    state = MeterState{};
    EXPECT_EQ(run(b, "-32", "2", false, false, false).frame.level[S], table.entry[287]);
    // peak_hold: a quiet buffer gives no lamp command instead of darken.
    EXPECT_EQ(run(TestBuffer{}, "-32", "2", true, false).lamp, LampCommand::darken);
    EXPECT_EQ(run(TestBuffer{}, "-32", "2", true, true).lamp, LampCommand::none);
}

TEST_F(buffer_cycle, each_buffer_reads_both_texts_afresh) {
    TestBuffer b;
    b.fill(8190, 8190);
    EXPECT_EQ(run(b, "-12").frame.level[L], 146);  // divisor 10: mark 4
    const CycleResult bad = run(b, "nope", "bad");
    EXPECT_FALSE(bad.cal_ok);
    EXPECT_FALSE(bad.decay_ok);
    EXPECT_EQ(bad.frame.level[L], 144);  // 0 dB target is lower: the bar falls by 2
    const CycleResult good = run(b, "-20", "1");
    EXPECT_TRUE(good.cal_ok);
    EXPECT_TRUE(good.decay_ok);
    EXPECT_EQ(good.headroom, std::optional<std::string>("12 dB"));
    EXPECT_EQ(good.frame.level[L], table.entry[8190 / 4]);
}

// The meter converts its live texts when they change and runs the cycle on what they gave; each
// buffer meters with the divisor and decay its texts name, boxes that fail included, the same
// as converting them at every buffer.
TEST_F(buffer_cycle, texts_converted_beforehand_meter_with_what_they_name) {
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
    for (const bool converted : {true, false}) {
        for (const bool ms_minus_6db : {true, false}) {
            SCOPED_TRACE(std::string(converted ? "converted beforehand" : "converted per buffer") +
                         (ms_minus_6db ? ", -6 dB" : ", -3 dB"));
            const bool peak_hold = !ms_minus_6db;
            const bool boost = ms_minus_6db;
            state = MeterState{};
            for (const Step& step : steps) {
                SCOPED_TRACE(std::string(step.cal) + " / " + step.decay);
                TestBuffer b;
                b.fill(step.left, step.right);
                const CycleResult got =
                    converted ? process_buffer(b.view(), calibrate(step.cal, ","),
                                               convert_decay(step.decay), ms_minus_6db, peak_hold,
                                               boost, table, state)
                              : run(b, step.cal, step.decay, ms_minus_6db, peak_hold, boost, ",");
                EXPECT_EQ(got.cal_ok, step.cal_ok);
                EXPECT_EQ(got.headroom.value_or(""), step.headroom);
                EXPECT_EQ(got.decay_ok, step.decay_ok);
                EXPECT_EQ(got.lamp, step.lamp);
                std::array<Level, kChannels> want = step.at_6_db;
                if (!ms_minus_6db) {
                    want[M] = step.ms_at_3_db[0];
                    want[S] = step.ms_at_3_db[1];
                }
                EXPECT_EQ(got.frame.level, want);
            }
        }
    }
}

}  // namespace
}  // namespace orvalis
