// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_state.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "scale.h"

namespace orvalis {
namespace {

// Drives a MeterState one buffer at a time and checks the bars, the held markers, the overload
// lamp and the held true peak. Most tests pick target Levels, turn them into raw peaks by
// searching the filled scale table, and feed them through step or quiet, which build the options
// and return the resulting frame. The state carries levels, holds and the overload count from call
// to call, so one call stands for one elapsed buffer, and adding or reordering calls shifts the
// expected numbers.
constexpr std::int32_t kDivisor = 10;

struct Step {
    bool peak_hold = false;
    std::int32_t decay = kDefaultDecay;
    bool overload = false;
    bool side_boost = false;
};

class meter_state : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so every test starts with a filled table and
    // a default state.
    meter_state() { fill_scale_table(table); }

    // Peaks that give every channel the same target Level.
    FramePeaks peaks_for(Level level) const {
        // Finds the first index whose entry is not below the wanted Level. The Level must not
        // exceed 255, the table's top, because the search relies on meeting such an entry.
        std::int32_t index = 0;
        while (table.entry[static_cast<std::size_t>(index)] < level) ++index;
        // Multiplying by the divisor undoes the division in the lookup, so the peak lands on
        // exactly this index.
        const std::int32_t peak = index * kDivisor;
        return {peak, peak, peak, peak};
    }

    // A buffer's peaks at divisor 10; the rest as a case says.
    MeterFrame step(const FramePeaks& peaks, const Step& s = {}) {
        const MeterOptions options{.divisor = kDivisor,
                                   .decay = s.decay,
                                   .side_boost = s.side_boost,
                                   .peak_hold = s.peak_hold};
        return state.advance({peaks, s.overload}, table, options);
    }
    // All-zero peaks let the bars move by the decay alone, which makes the expected levels simple
    // arithmetic.
    MeterFrame quiet(const Step& s = {}) { return step(FramePeaks{}, s); }

    // The drawn check does not stop the test, so the level is returned even after it has failed.
    static Level marker(const MeterFrame& r, Channel c) {
        const MarkerLine& m = r.marker[static_cast<std::size_t>(c)];
        EXPECT_TRUE(m.drawn);
        return m.level;
    }

    ScaleTable table;
    MeterState state;
};

TEST_F(meter_state, silence_from_the_start_sits_at_level_1) {
    // 200 updates outlast the 75-buffer marker hold twice, so the markers must also re-arm at 1
    // and not at the table's 0.
    for (int n = 0; n < 200; ++n) {
        const MeterFrame r = quiet();
        for (const Channel c : kMarkerOrder) {
            ASSERT_EQ(r.level[static_cast<std::size_t>(c)], 1);
            ASSERT_EQ(marker(r, c), 1);
        }
    }
}

TEST_F(meter_state, bars_rise_at_once_and_fall_by_the_decay) {
    // Setting the levels directly leaves markers and holds untouched; only the fall of the bars is
    // under test here.
    state.level = {100, 100, 100, 100};
    std::vector<Level> seen;
    for (int n = 0; n < 51; ++n) seen.push_back(quiet().level[L]);
    // The first quiet update already subtracts, so the run starts at 98 and reaches 2 at n = 48.
    for (int n = 0; n < 49; ++n) EXPECT_EQ(seen[static_cast<std::size_t>(n)], 98 - 2 * n);
    EXPECT_EQ(seen[49], 1);  // 0, held at 1
    EXPECT_EQ(seen[50], 1);

    // The rise ignores the decay, whatever it is.
    EXPECT_EQ(step(peaks_for(200), {.decay = std::numeric_limits<std::int32_t>::min()}).level[M],
              200);
}

// Covers the way from the decay text to the bar. A text that fails to convert must still leave a
// usable rate, the default 2, so those cases also go from 100 to 98. The extremes check that the
// step cannot wrap: from 2, a decay of -2147483647 would give 2147483649, past the 32-bit range,
// and must end at 255.
TEST_F(meter_state, decay_texts_and_extremes) {
    struct Case {
        const char* text;
        Level from;
        Level after;  // one quiet update later
        bool ok;
    };
    const Case cases[] = {
        {"2", 100, 98, true},          {" 2", 100, 98, true},
        {"+2", 100, 98, true},         {"$A", 100, 90, true},
        {"x", 100, 98, false},         {"", 100, 98, false},
        {"2 ", 100, 98, false},        {"0", 100, 100, true},
        {"-3", 100, 103, true},        {"-3", 254, 255, true},
        {"200", 100, 1, true},         {"$FFFFFFFF", 100, 101, true},
        {"2147483647", 255, 1, true},  {"-2147483648", 255, 255, true},
        {"-2147483647", 2, 255, true}, {"$80000000", 100, 255, true},
    };
    for (const Case& c : cases) {
        // Without a fresh state, holds and markers from the previous case would carry over.
        state = MeterState{};
        state.level = {c.from, c.from, c.from, c.from};
        SCOPED_TRACE(std::string("decay \"") + c.text + "\"");
        const Decay decay = convert_decay(c.text);
        EXPECT_EQ(decay.ok, c.ok);
        const MeterFrame r = quiet({.decay = decay.per_buffer});
        for (const Level level : r.level) EXPECT_EQ(level, c.after);
    }
}

TEST_F(meter_state, zero_decay_holds_bars_and_negative_decay_climbs_to_255) {
    step(peaks_for(120));
    for (int n = 0; n < 10; ++n) EXPECT_EQ(quiet({.decay = 0}).level[S], 120);
    Level level = 120;
    // From 120 the bar needs 45 steps of 3 to reach 255; the other 15 check that it stays there.
    for (int n = 0; n < 60; ++n) {
        level = std::min(level + 3, 255);
        ASSERT_EQ(quiet({.decay = -3}).level[R], level);
    }
    EXPECT_EQ(level, 255);
}

TEST_F(meter_state, marker_holds_75_buffers_then_drops_to_the_bar) {
    step(peaks_for(255));
    // The update that sets the peak is itself the first of the 75, so the count starts at 1.
    int at_peak = 1;
    MeterFrame r = quiet();
    // The frame is kept outside the loop because the one that ends it, the first with a lower
    // marker, is examined next.
    for (; marker(r, L) == 255; r = quiet()) ++at_peak;
    EXPECT_EQ(at_peak, 75);
    EXPECT_EQ(marker(r, L), 105);  // the 76th update: 255 - 75 * 2
    EXPECT_EQ(r.level[L], 105);
    EXPECT_EQ(marker(quiet(), L), 105);  // now held there
}

// Ten updates at the same Level separate the two rules. Left, right and middle keep counting from
// the first update that set the marker, while the side marker restarts at every equal level, so it
// stands until update 10 + 75 - 1 = 84.
TEST_F(meter_state, side_marker_counts_its_hold_from_the_last_equal_level) {
    const FramePeaks steady = peaks_for(146);
    std::vector<MeterFrame> r;
    for (int n = 0; n < 10; ++n) r.push_back(step(steady));
    for (int n = 0; n < 90; ++n) r.push_back(quiet());
    // Counts the leading frames whose marker is still at 146, which equals the 1-based number of
    // the last such update.
    const auto last_update_at = [&](Channel c) {
        std::size_t u = 0;
        while (u < r.size() && marker(r[u], c) == 146) ++u;
        return u;  // updates counted from 1
    };
    EXPECT_EQ(last_update_at(L), 75u);
    EXPECT_EQ(last_update_at(R), 75u);
    EXPECT_EQ(last_update_at(M), 75u);
    EXPECT_EQ(last_update_at(S), 84u);  // 75 from the 10th, the last buffer that reached it
}

TEST_F(meter_state, lamp_lights_on_overload_and_darkens_at_the_10th_quiet_buffer) {
    EXPECT_EQ(quiet().lamp, LampCommand::darken);  // nothing lit yet: dark again
    EXPECT_EQ(step(FramePeaks{}, {.overload = true}).lamp, LampCommand::light);
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(quiet().lamp, LampCommand::none) << n;
    EXPECT_EQ(quiet().lamp, LampCommand::darken);
    EXPECT_EQ(quiet().lamp, LampCommand::darken);  // issued again on every quiet buffer
    EXPECT_EQ(state.over_count, 0);

    // A fresh overload restarts the count.
    step(FramePeaks{}, {.overload = true});
    // Five quiet buffers use up half the count. If the next overload did not restart it, the lamp
    // would darken at the fifth quiet buffer after it instead of the tenth.
    for (int n = 0; n < 5; ++n) quiet();
    EXPECT_EQ(step(FramePeaks{}, {.overload = true}).lamp, LampCommand::light);
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(quiet().lamp, LampCommand::none);
    EXPECT_EQ(quiet().lamp, LampCommand::darken);
}

TEST_F(meter_state, peak_hold_keeps_lamp_and_markers_until_turned_off) {
    step(peaks_for(120), {.peak_hold = true, .overload = true});
    // 300 updates are four times the marker hold, and far more than the ten the lamp needs, so a
    // counter still running would show.
    for (int n = 0; n < 300; ++n) {
        const MeterFrame r = quiet({.peak_hold = true});
        ASSERT_EQ(r.lamp, LampCommand::none);
        ASSERT_EQ(marker(r, L), 120);
        ASSERT_EQ(marker(r, S), 120);
    }
    // The overload set the count to 10, and Peak Hold has kept it from running down.
    EXPECT_EQ(state.over_count, 10);
    EXPECT_EQ(marker(step(peaks_for(150), {.peak_hold = true}), M),
              150);  // a higher peak still moves it up

    // Off again: the counters run down from where they stand.
    int held = 0;
    for (MeterFrame r = quiet(); marker(r, M) == 150; r = quiet()) ++held;
    // One more quiet update than in the plain hold test: the update that armed this marker ran
    // under Peak Hold and used up none of the 75.
    EXPECT_EQ(held, 75);
}

TEST_F(meter_state, reset_with_peak_hold_lets_markers_above_the_bars_lapse) {
    step(peaks_for(146), {.peak_hold = true, .overload = true});
    for (int n = 0; n < 20; ++n) quiet({.peak_hold = true});  // bars at 106, markers held at 146
    state.reset();
    EXPECT_EQ(state.over_count, 10);  // the caller darkens the lamp; the count stays
    MeterFrame r = quiet({.peak_hold = true});
    for (const Channel c : kMarkerOrder) EXPECT_EQ(marker(r, c), 146);  // once more
    r = quiet({.peak_hold = true});
    // Bars fall by 2 on each of the two updates after the reset, 106 to 104 to 102, and the lapsed
    // marker takes the level of the second.
    for (const Channel c : kMarkerOrder) EXPECT_EQ(marker(r, c), 102);  // the bars' level
    EXPECT_EQ(r.lamp, LampCommand::none);
}

TEST_F(meter_state, reset_with_peak_hold_rearms_a_marker_whose_bar_is_higher) {
    step(peaks_for(100), {.peak_hold = true});
    state.reset();
    // The bar passes the old marker at 100 on the first update after the reset, which must arm a
    // full hold and cancel the pending lapse.
    const MeterFrame first = step(peaks_for(120), {.peak_hold = true, .decay = 70});
    // A decay of 70 brings the bar from 120 straight to 50, so a marker that lapsed here or on the
    // next update would show 50.
    const MeterFrame second = step(peaks_for(50), {.peak_hold = true, .decay = 70});
    const MeterFrame third = step(peaks_for(50), {.peak_hold = true, .decay = 70});
    EXPECT_EQ(second.level[L], 50);
    EXPECT_EQ(third.level[L], 50);
    for (const MeterFrame* r : {&first, &second, &third}) EXPECT_EQ(marker(*r, L), 120);
}

TEST_F(meter_state, reset_with_peak_hold_keeps_a_side_marker_at_an_equal_level) {
    const FramePeaks steady = peaks_for(80);
    step(steady, {.peak_hold = true});
    state.reset();
    step(steady, {.peak_hold = true});
    EXPECT_EQ(state.hold[S], kMarkerHold);  // re-armed by the equal level
    EXPECT_EQ(state.hold[L], 0);            // lapsed; armed again at the next update
    // Peak Hold stops the countdown, so the side hold stays full however many equal levels follow.
    for (int n = 0; n < 100; ++n) step(steady, {.peak_hold = true});
    EXPECT_EQ(state.hold[S], kMarkerHold);
    EXPECT_EQ(state.peak[S], 80);
}

TEST_F(meter_state, restart_markers_arms_all_four_at_the_current_levels) {
    step(peaks_for(200));
    for (int n = 0; n < 30; ++n) quiet();  // bars 140, markers 200 with hold 44
    state.restart_markers();
    // The call itself leaves the hold at 75 - 31 = 44; the new arming happens in the next update.
    EXPECT_EQ(state.hold[L], 44);
    const MeterFrame r = quiet();
    for (const Channel c : kMarkerOrder) EXPECT_EQ(marker(r, c), 138);
    // The arming update already counts as one, which leaves 74.
    EXPECT_EQ(state.hold[M], kMarkerHold - 1);
}

// The held true peak lapses with the markers' hold, a higher one restarts it, Peak Hold keeps it
// until the reset, and the reset drops it at once: beside a marker driven by the same buffers.
TEST_F(meter_state, a_true_peak_is_held_as_the_markers_hold) {
    for (const bool peak_hold : {false, true}) {
        SCOPED_TRACE(peak_hold ? "Peak Hold" : "no Peak Hold");
        state = MeterState{};
        TruePeakHold held;
        const Step s{.peak_hold = peak_hold};
        Level first_marker = 0;
        // Whether the marker of the first buffer still stands.
        const auto both = [&](Level level, TruePeaks peaks) {
            const MarkerLine m = step(peaks_for(level), s).marker[L];
            held.advance(peaks, peak_hold);
            if (first_marker == 0) first_marker = m.level;
            return m.drawn && m.level == first_marker;
        };
        both(100, {0.5, 0.25});
        EXPECT_EQ(held.peak.left, 0.5);
        EXPECT_EQ(held.peak.right, 0.25);
        for (int n = 1; n < 2 * kMarkerHold; ++n) {
            // At buffer 10 the right peak rises from 0.25 to 0.3, which restarts its hold alone.
            // Without Peak Hold it then stands through buffer 84, while the left one lapses at
            // buffer 75.
            const bool marked = both(1, {0.1, n == 10 ? 0.3 : 0.1});
            EXPECT_EQ(held.peak.left, marked ? 0.5 : 0.1) << "buffer " << n;
            if (n >= 10 && (peak_hold || n < 10 + kMarkerHold)) {
                EXPECT_EQ(held.peak.right, 0.3) << "buffer " << n;
            }
        }
        EXPECT_EQ(held.peak.left, peak_hold ? 0.5 : 0.1);
        held.reset();
        EXPECT_EQ(held.peak.left, 0.0);
        EXPECT_EQ(held.peak.right, 0.0);
        held.advance({0.2, 0.0}, peak_hold);
        EXPECT_EQ(held.peak.left, 0.2) << "a reset holds again from the next buffer";
    }
}

TEST_F(meter_state, boost_multiplies_the_side_index_only) {
    // 405 tells the order of operations apart: dividing first gives 40 and then 400, while
    // boosting first would give 405.
    const FramePeaks peaks{405, 405, 405, 405};
    const MeterFrame r = step(peaks, {.side_boost = true});
    EXPECT_EQ(r.level[S], table.entry[400]);
    EXPECT_EQ(r.level[L], table.entry[40]);
    EXPECT_EQ(r.level[M], table.entry[40]);
}

}  // namespace
}  // namespace orvalis
