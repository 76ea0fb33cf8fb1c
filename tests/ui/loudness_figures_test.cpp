// SPDX-License-Identifier: GPL-3.0-or-later
// The loudness panel's texts and the clipboard's summary, as a person reads them.
#include "loudness_figures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace orvalis {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

TEST(loudness_figures, levels_ranges_and_times_read_as_a_person_writes_them) {
    EXPECT_EQ(level_text(-23.04), u("\u221223.0"));
    EXPECT_EQ(level_text(-0.04), u("\u22120.0")) << "as the tooltip rounds it";
    EXPECT_EQ(level_text(0.44), u("0.4"));
    EXPECT_EQ(level_text(std::nullopt), u("\u2212\u221e"));
    EXPECT_EQ(range_text(5.24), u("5.2"));
    EXPECT_EQ(range_text(0.0), u("0.0"));
    EXPECT_EQ(range_text(std::nullopt), u("\u2013"));

    const struct {
        std::int64_t frames;
        const char* text;
    } times[] = {
        {0, "0:00:00"},
        {44099, "0:00:00"},  // a second is shown once it is whole
        {44100, "0:00:01"},
        {std::int64_t{44100} * 754, "0:12:34"},
        {std::int64_t{44100} * 3600 - 1, "0:59:59"},
        {std::int64_t{44100} * 36000, "10:00:00"},
        {std::int64_t{44100} * 3600 * 100, "100:00:00"},
    };
    for (const auto& t : times) EXPECT_EQ(duration_text(t.frames), u(t.text)) << t.frames;
}

TEST(loudness_figures, the_summary_is_one_line_with_its_units) {
    LoudnessFigures f;
    f.integrated_lufs = -23.0;
    f.range_lu = 5.2;
    f.max_true_peak_dbtp = -1.23;
    f.frames_measured = std::int64_t{44100} * 754 + 100;
    f.momentary_lufs = -10;  // the live figures are not the programme's
    EXPECT_EQ(programme_summary(u("USB Interface"), f),
              u("USB Interface  I \u221223.0 LUFS  LRA 5.2 LU  TP max \u22121.2 dBTP  0:12:34"));

    // A description from the server may hold line breaks: the summary stays one line.
    const QString summary = programme_summary(u("Two\nlines\r\u2028and\u2029more"), {});
    EXPECT_EQ(summary, u("Two lines  and more  I \u2212\u221e LUFS  LRA \u2013 LU  TP max "
                         "\u2212\u221e dBTP  0:00:00"));
}

}  // namespace

}  // namespace orvalis
