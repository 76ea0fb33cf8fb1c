// SPDX-License-Identifier: GPL-3.0-or-later
#include "scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace orvalis {
namespace {

// Builds the filled scale table that these tests share as a starting point, each on its own copy.
// They check the table's entries, the lookup from a raw peak through divisor and boost to a Level,
// the calibration text that yields the divisor, and the way back from a Level to dBFS. The last of
// these closes the circle: a Level read back as dBFS and turned into a peak again must look up to
// the same Level.
ScaleTable filled_table() {
    ScaleTable t;
    fill_scale_table(t);
    return t;
}

TEST(scale, breakpoints_and_check_values_hold) {
    const ScaleTable t = filled_table();
    const std::pair<int, Level> expected[] = {
        // the floor and marks 1 to 7
        {0, 0},
        {205, 36},
        {333, 73},
        {512, 109},
        {819, 146},
        {1293, 182},
        {2061, 219},
        {3277, 255},
        // where the running sum's error decides
        {100, 18},
        {269, 54},
        {1000, 160},
        {1677, 201},
        {2213, 223},
        {2821, 241},
        {3000, 247},
        {3125, 250},
    };
    for (const auto& [index, level] : expected) {
        EXPECT_EQ(t.entry[static_cast<std::size_t>(index)], level) << "index " << index;
    }
    // Ties the compile-time mark list to the table: mark 4 is element 3, and index 819 above holds
    // the same 146.
    static_assert(kMarkLevels[3] == 146);
}

// Equal neighbours are allowed, since 3277 steps share 255 Levels. Filling a table that is already
// full must start over, not add to the old entries.
TEST(scale, table_rises_from_0_to_255_and_refills_alike) {
    ScaleTable t = filled_table();
    for (std::size_t i = 1; i < t.entry.size(); ++i) {
        ASSERT_GE(t.entry[i], t.entry[i - 1]) << i;
        ASSERT_LE(t.entry[i], 255);
    }
    const ScaleTable first = t;
    fill_scale_table(t);
    EXPECT_EQ(t.entry, first.entry);
}

TEST(scale, lookup_divides_then_boosts_then_holds_at_the_last_index) {
    const ScaleTable t = filled_table();
    struct Case {
        std::int32_t peak, divisor;
        IndexBoost boost;
        Level level;
    };
    using enum IndexBoost;
    // The index is held at the table's end after the boost, too. The largest 32-bit peak times ten
    // would not fit in 32 bits, yet must still give 255, and a divisor larger than the peak gives
    // index 0.
    const Case cases[] = {
        {0, 10, none, 0},
        {8190, 10, none, 146},   // mark 4
        {32768, 10, none, 255},  // index 3276
        {32770, 10, none, 255},
        {46400, 10, none, 255},  // past the last index
        {46400, 40, none, 172},  // index 1160
        {405, 10, times_ten, t.entry[400]},
        {46478, 1, times_ten, 255},
        {std::numeric_limits<std::int32_t>::max(), 1, times_ten, 255},
        {32768, std::numeric_limits<std::int32_t>::max(), none, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookup(t, c.peak, c.divisor, c.boost), c.level)
            << c.peak << " / " << c.divisor << (c.boost == times_ten ? " x10" : "");
    }
    // Were these two entries equal, boosting before dividing would pass the case unnoticed.
    ASSERT_NE(t.entry[400], t.entry[405]);  // so the boost case tells the order apart
}

TEST(scale, calibration_gives_divisor_and_headroom) {
    struct Case {
        const char* text;
        const char* separator;
        bool ok;
        std::int32_t divisor;
        const char* headroom;
    };
    // The divisor is 40 at 0 dB and falls about tenfold for every 20 dB down, rounded and kept
    // between 1 and the 32-bit maximum. Headroom is -8 minus the given value, so -12.5 gives 4.5,
    // written with the caller's separator. It comes from the text's value and not from the held
    // divisor: -32 and -40 share divisor 1 but differ in headroom. A text that does not convert
    // leaves divisor 40 and no headroom text.
    const Case cases[] = {
        {"-12", ".", true, 10, "4 dB"},
        {" -12", ".", true, 10, "4 dB"},
        {"-12 ", ".", true, 10, "4 dB"},
        {"-18", ".", true, 5, "10 dB"},
        {"-20", ".", true, 4, "12 dB"},
        {"0", ".", true, 40, "-8 dB"},
        {" 0", ".", true, 40, "-8 dB"},
        {"-32", ".", true, 1, "24 dB"},
        {"-40", ".", true, 1, "32 dB"},  // 0.398 rounds to 0, held at 1
        {"-12.5", ".", true, 9, "4.5 dB"},
        {"-8.5", ".", true, 15, "0.5 dB"},
        {".", ".", true, 40, "-8 dB"},
        {"-12,5", ",", true, 9, "4,5 dB"},
        {"-12.5", ",", false, 40, ""},
        {"abc", ".", false, 40, ""},
        {"", ".", false, 40, ""},
        {"1E309", ".", false, 40, ""},
        // Far above the 32-bit divisor range: held at the largest divisor.
        {"1E300", ".", true, std::numeric_limits<std::int32_t>::max(), "-1E300 dB"},
        {"155", ".", true, std::numeric_limits<std::int32_t>::max(), "-163 dB"},
        {"-1E300", ".", true, 1, "1E300 dB"},
    };
    for (const Case& c : cases) {
        const Calibration cal = calibrate(c.text, c.separator);
        SCOPED_TRACE(std::string("\"") + c.text + "\" with \"" + c.separator + "\"");
        EXPECT_EQ(cal.ok, c.ok);
        EXPECT_EQ(cal.divisor, c.divisor);
        EXPECT_EQ(cal.headroom, c.headroom);
    }
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace {

// A held Level read back as dBFS lies among the peaks that show at that Level, and a steady
// tone reads back within a tenth of a dB or so of its own level where the scale is fine.
TEST(scale, a_level_reads_back_as_the_middle_of_its_peaks) {
    const ScaleTable t = filled_table();
    for (const std::int32_t divisor : {40, 10, 126}) {
        for (const IndexBoost boost : {IndexBoost::none, IndexBoost::times_ten}) {
            // A step of 7 is smaller than the smallest divisor, 10, so no index within the range
            // is skipped.
            for (std::int32_t peak = 0; peak <= 32768; peak += 7) {
                const Level level = lookup(t, peak, divisor, boost);
                const auto db = level_dbfs(t, level, divisor, boost);
                // Levels 0 and 1 are the floor, which has no dBFS value to read back.
                if (level <= 1) {
                    EXPECT_FALSE(db) << "the floor, peak " << peak;
                    continue;
                }
                // Must stop the test on failure, because the value is dereferenced just below.
                ASSERT_TRUE(db) << "peak " << peak << ", divisor " << divisor;
                const auto back =
                    static_cast<std::int32_t>(std::lround(32768.0 * std::pow(10.0, *db / 20.0)));
                // Only the Level has to match, not the peak, since many neighbouring peaks share
                // one Level.
                EXPECT_EQ(lookup(t, back, divisor, boost), level)
                    << "peak " << peak << ", divisor " << divisor << ", read back as " << *db;
            }
        }
    }
    // -6 dBFS at a 0 dB and at a -12 dB calibration.
    EXPECT_NEAR(*level_dbfs(t, lookup(t, 16422, 40, IndexBoost::none), 40, IndexBoost::none), -6.0,
                0.1);
    EXPECT_NEAR(*level_dbfs(t, lookup(t, 16422, 10, IndexBoost::none), 10, IndexBoost::none), -6.0,
                0.05);
    // With no entry at Level 100 there are no peaks to take a middle of, so the result is empty.
    EXPECT_FALSE(level_dbfs(ScaleTable{}, 100, 40, IndexBoost::none)) << "a table not filled";
}

}  // namespace
}  // namespace orvalis
