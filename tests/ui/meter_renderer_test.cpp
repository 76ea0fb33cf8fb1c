// SPDX-License-Identifier: GPL-3.0-or-later
// The meter's graphics on an offscreen canvas, pixel by pixel.
#include "meter_renderer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRgb>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace orvalis {

namespace {

constexpr QSize kClient(120, 345);
constexpr int B = 306;  // the baseline of a 345-pixel client

constexpr QRgb kNothing = 0;  // transparent: the window background shows
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kAmber = qRgb(0xFD, 0xD8, 0x02);
const QRgb kAmberDark = qRgb(0x29, 0x29, 0x00);
const QRgb kRed = qRgb(0xFF, 0x00, 0x00);
const QRgb kRedDark = qRgb(0x29, 0x00, 0x00);
const QRgb kMarker = qRgb(0xFF, 0xFF, 0x3E);
// Stand-ins in the band table for the bar's own colour and its dark colour.
constexpr QRgb kLit = 1;
constexpr QRgb kDim = 2;

// Rows top..bottom (inclusive) of one colour.
struct Rows {
    int top, bottom;
    QRgb colour;
};

std::string hex(QRgb p) {
    char text[16];
    std::snprintf(text, sizeof text, "#%08x", p);
    return text;
}

// Every row from B - 256 to B - 1 of the 10-pixel column at x, against the expected runs, and
// the columns either side untouched.
void expect_column(const QImage& canvas, int x, const std::vector<Rows>& runs) {
    int covered = 0;
    for (const Rows& run : runs) {
        for (int y = run.top; y <= run.bottom; ++y) {
            ++covered;
            for (int dx = 0; dx < 10; ++dx) {
                ASSERT_EQ(hex(canvas.pixel(x + dx, y)), hex(run.colour))
                    << "x " << x + dx << " row " << y << " (Level " << B - y << ")";
            }
        }
    }
    EXPECT_EQ(covered, 256) << "the runs must cover the whole column";
    for (int y = 0; y < canvas.height(); ++y) {
        ASSERT_EQ(canvas.pixel(x - 1, y), kNothing) << "left of the column, row " << y;
        ASSERT_EQ(canvas.pixel(x + 10, y), kNothing) << "right of the column, row " << y;
    }
}

struct BandCase {
    const char* name;
    bool yellow_segment;
    Level level;
    std::vector<Rows> runs;  // expected, top first
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

class BarBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(BarBands, fill_the_rows_of_each_zone) {
    const BandCase& c = GetParam();
    orvalis::Settings settings;
    settings.yellow_segment = c.yellow_segment;
    settings.l_colour = 0x40FF00;
    MeterRenderer renderer(kClient, settings);
    const QRgb lit = qRgb(0x00, 0xFF, 0x40);   // 0x40FF00
    const QRgb dark = qRgb(0x00, 0x29, 0x00);  // its unlit main segment
    std::vector<Rows> runs = c.runs;
    for (Rows& r : runs) {
        if (r.colour == kLit) r.colour = lit;
        if (r.colour == kDim) r.colour = dark;
    }
    orvalis::MeterFrame frame;
    frame.level[orvalis::L] = c.level;
    const QRegion drawn = renderer.draw_frame(frame);
    expect_column(renderer.canvas(), 32, runs);
    // L's column whole, and nothing else left of R's
    EXPECT_EQ(drawn & QRect(0, 0, 46, kClient.height()), QRegion(32, B - 256, 10, 256));
}

// One case a row, its runs top first.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    renderer, BarBands,
    ::testing::Values(
        BandCase{"level1_amber", true, 1,
                 {{B - 256, B - 220, kRedDark}, {B - 219, B - 147, kAmberDark},
                  {B - 146, B - 2, kDim}, {B - 1, B - 1, kLit}}},
        BandCase{"level146_amber_is_the_middle_case", true, 146,
                 {{B - 256, B - 220, kRedDark}, {B - 219, B - 147, kAmberDark},
                  {B - 146, B - 1, kLit}}},
        BandCase{"level180_amber", true, 180,
                 {{B - 256, B - 220, kRedDark}, {B - 219, B - 181, kAmberDark},
                  {B - 180, B - 147, kAmber}, {B - 146, B - 1, kLit}}},
        BandCase{"level218_amber", true, 218,
                 {{B - 256, B - 220, kRedDark}, {B - 219, B - 219, kAmberDark},
                  {B - 218, B - 147, kAmber}, {B - 146, B - 1, kLit}}},
        BandCase{"level219_amber_enters_the_red", true, 219,
                 {{B - 256, B - 220, kRedDark}, {B - 219, B - 147, kAmber}, {B - 146, B - 1, kLit}}},
        BandCase{"level255_amber", true, 255,
                 {{B - 256, B - 256, kRedDark}, {B - 255, B - 220, kRed},
                  {B - 219, B - 147, kAmber}, {B - 146, B - 1, kLit}}},
        BandCase{"level1_no_amber", false, 1,
                 {{B - 256, B - 220, kRedDark}, {B - 219, B - 2, kDim}, {B - 1, B - 1, kLit}}},
        BandCase{"level180_no_amber", false, 180,
                 {{B - 256, B - 220, kRedDark}, {B - 219, B - 181, kDim}, {B - 180, B - 1, kLit}}},
        BandCase{"level219_no_amber", false, 219,
                 {{B - 256, B - 220, kRedDark}, {B - 219, B - 1, kLit}}},
        BandCase{"level255_no_amber", false, 255,
                 {{B - 256, B - 256, kRedDark}, {B - 255, B - 220, kRed}, {B - 219, B - 1, kLit}}}),
    [](const ::testing::TestParamInfo<BandCase>& param) { return std::string(param.param.name); });
// clang-format on

TEST(renderer, background_is_the_black_rectangle_with_three_tick_columns) {
    orvalis::Settings settings;
    MeterRenderer renderer(kClient, settings);
    EXPECT_EQ(renderer.draw_background(), QRect(4, 38, 114, 278));

    // Drawn independently: black from (4, 38) to (117, 315), then every tick pixel.
    QImage expected(kClient, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    for (int y = 38; y <= 315; ++y) {
        for (int x = 4; x <= 117; ++x) expected.setPixel(x, y, kBlack);
    }
    for (int x0 : {26, 66, 92}) {
        for (Level v : {1, 36, 73, 109, 146, 182, 219, 255}) {
            for (int x = x0; x <= x0 + 5; ++x) expected.setPixel(x, B - v, kWhite);
        }
        for (Level v : {55, 91, 128, 164, 200, 237}) {
            for (int x = x0 + 2; x <= x0 + 5; ++x) expected.setPixel(x, B - v, kWhite);
        }
    }
    for (int y = 0; y < kClient.height(); ++y) {
        for (int x = 0; x < kClient.width(); ++x) {
            ASSERT_EQ(hex(renderer.canvas().pixel(x, y)), hex(expected.pixel(x, y)))
                << "x " << x << " y " << y;
        }
    }
    // The marks of the captions: mark 1 at row 270, mark 4 at 160, mark 7 at 51.
    EXPECT_EQ(renderer.canvas().pixel(26, 270), kWhite);
    EXPECT_EQ(renderer.canvas().pixel(26, 160), kWhite);
    EXPECT_EQ(renderer.canvas().pixel(26, 51), kWhite);
}

orvalis::MeterFrame frame_of(Level l, Level r, Level m, Level s) {
    orvalis::MeterFrame frame;
    frame.level = {l, r, m, s};
    return frame;
}

TEST(renderer, frame_uses_each_channel_colour_red_low_and_its_dark_mask) {
    orvalis::Settings settings;
    settings.l_colour = 0x00FF00;  // green: dark 0x002900
    settings.r_colour = 0x0000FF;  // red in the low byte
    settings.m_colour = 0xFF0000;  // blue
    settings.s_colour = 0x123456;  // dark 0x002000
    MeterRenderer renderer(kClient, settings);
    renderer.draw_frame(frame_of(1, 1, 1, 1));

    const QImage& c = renderer.canvas();
    EXPECT_EQ(hex(c.pixel(32, B - 1)), hex(qRgb(0x00, 0xFF, 0x00)));
    EXPECT_EQ(hex(c.pixel(32, B - 2)), hex(qRgb(0x00, 0x29, 0x00)));
    EXPECT_EQ(hex(c.pixel(46, B - 1)), hex(qRgb(0xFF, 0x00, 0x00)));
    EXPECT_EQ(hex(c.pixel(46, B - 2)), hex(qRgb(0x29, 0x00, 0x00)));
    EXPECT_EQ(hex(c.pixel(72, B - 1)), hex(qRgb(0x00, 0x00, 0xFF)));
    EXPECT_EQ(hex(c.pixel(72, B - 2)), hex(qRgb(0x00, 0x00, 0x29)));
    EXPECT_EQ(hex(c.pixel(98, B - 1)), hex(qRgb(0x56, 0x34, 0x12)));
    EXPECT_EQ(hex(c.pixel(98, B - 2)), hex(qRgb(0x00, 0x20, 0x00)));
}

TEST(renderer, markers_lie_over_their_bars_and_hidden_columns_keep_only_markers) {
    for (bool show_ms : {true, false}) {
        SCOPED_TRACE(show_ms ? "M and S shown" : "M and S hidden");
        orvalis::Settings settings;
        settings.show_ms = show_ms;
        MeterRenderer renderer(kClient, settings);
        orvalis::MeterFrame frame = frame_of(120, 60, 30, 10);
        frame.marker[orvalis::L] = {true, 120};  // on the bar's top row
        frame.marker[orvalis::R] = {true, 200};  // above the bar, in the dark amber
        frame.marker[orvalis::M] = {true, 40};
        frame.marker[orvalis::S] = {true, 255};
        renderer.draw_frame(frame);
        const QImage& c = renderer.canvas();

        const std::vector<std::pair<int, Level>> lines = {
            {32, 120}, {46, 200}, {72, 40}, {98, 255}};
        for (auto [x, level] : lines) {
            for (int dx = 0; dx < 10; ++dx) {
                ASSERT_EQ(hex(c.pixel(x + dx, B - level)), hex(kMarker)) << "x " << x + dx;
            }
            EXPECT_EQ(c.pixel(x - 1, B - level), kNothing);
            EXPECT_EQ(c.pixel(x + 10, B - level), kNothing);
        }
        EXPECT_EQ(hex(c.pixel(32, B - 119)), hex(qRgb(0x00, 0xFF, 0x40))) << "just below the line";
        EXPECT_EQ(hex(c.pixel(46, B - 201)), hex(kAmberDark));
        EXPECT_EQ(hex(c.pixel(46, B - 199)), hex(kAmberDark));

        // M's and S's bars only when shown; their marker lines either way.
        for (int x : {72, 98}) {
            const QRgb below = c.pixel(x, B - 1);
            if (show_ms) {
                EXPECT_EQ(hex(below), hex(qRgb(0x00, 0xFF, 0x40)));
            } else {
                EXPECT_EQ(below, kNothing);
                EXPECT_EQ(c.pixel(x, B - 256), kNothing);
            }
        }
    }
}

// Every pixel that differs between two canvases.
QRegion changed_pixels(const QImage& before, const QImage& after) {
    QRegion changed;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            if (before.pixel(x, y) != after.pixel(x, y)) changed += QRect(x, y, 1, 1);
        }
    }
    return changed;
}

TEST(renderer, frame_reports_exactly_the_pixels_it_changed) {
    orvalis::Settings settings;
    MeterRenderer renderer(kClient, settings);
    renderer.draw_background();
    orvalis::MeterFrame frame = frame_of(50, 60, 70, 80);
    for (auto& m : frame.marker) m = {true, 90};

    // Each step against the canvas before it: the first frame, then one change at a time.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"first frame", [] {}},
        {"nothing new", [] {}},
        {"R one Level up", [&] { frame.level[orvalis::R] = 61; }},
        {"R falls by two", [&] { frame.level[orvalis::R] = 59; }},
        {"R's marker moves",
         [&] {
             frame.marker[orvalis::R] = {true, 91};
         }},
        {"a new colour for R", [&] { settings.r_colour = 0x0000FF; }},
        {"no yellow segment", [&] { settings.yellow_segment = false; }},
        {"L jumps into the red", [&] { frame.level[orvalis::L] = 240; }},
        {"all four columns at once", [&] { frame = frame_of(50, 60, 70, 80); }},
    };
    // Then markers away from the bars and columns without bars, whose lines stay where drawn.
    const std::vector<std::pair<const char*, std::function<void()>>> more_steps = {
        {"markers at Level 0, under the bars",
         [&] {
             for (auto& m : frame.marker) m = {true, 0};
         }},
        {"markers back over the bars",
         [&] {
             for (auto& m : frame.marker) m = {true, 120};
         }},
        {"M and S without bars", [&] { settings.show_ms = false; }},
        {"their markers move",
         [&] {
             frame.marker[orvalis::M] = {true, 30};
             frame.marker[orvalis::S] = {false, 0};
         }},
        {"M and S bars again", [&] { settings.show_ms = true; }},
    };
    auto check = [&](const std::vector<std::pair<const char*, std::function<void()>>>& list) {
        for (const auto& [name, change] : list) {
            SCOPED_TRACE(name);
            change();
            const QImage before = renderer.canvas().copy();
            const QRegion reported = renderer.draw_frame(frame);
            const QRegion changed = changed_pixels(before, renderer.canvas());
            EXPECT_TRUE(reported.xored(changed).isEmpty())
                << "reported " << reported.rectCount() << " rects around "
                << reported.boundingRect().y() << ".." << reported.boundingRect().bottom()
                << ", changed around " << changed.boundingRect().y() << ".."
                << changed.boundingRect().bottom();
        }
    };
    check(steps);
    EXPECT_TRUE(renderer.draw_frame(frame).isEmpty()) << "an unchanged frame draws nothing";

    // A repaint wipes the bars: the next frame draws them all again.
    const QImage drawn = renderer.canvas().copy();
    renderer.draw_background();
    EXPECT_FALSE(renderer.draw_frame(frame).isEmpty());
    EXPECT_EQ(renderer.canvas(), drawn);

    check(more_steps);
}

// The pixel of one stored colour, worked out here rather than through the renderer's helpers.
QRgb pixel_of(orvalis::Colour c) {
    return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

// A whole frame painted row by row: every row a column draws gets its colour whatever it
// showed, and rows it draws nothing on keep theirs. This is what any order of frames must
// leave, however little of each the renderer writes.
void paint_whole_frame(QImage& canvas, const orvalis::Settings& s, const orvalis::MeterFrame& f) {
    const std::array<orvalis::Colour, 4> colour = {s.l_colour, s.r_colour, s.m_colour, s.s_colour};
    const std::array<int, 4> column_x = {32, 46, 72, 98};
    const Level yellow_from = s.yellow_segment ? 146 : 219;
    auto paint_row = [&](int x, int y, QRgb p) {
        if (y < 0 || y >= canvas.height()) return;
        for (int dx = 0; dx < 10; ++dx) canvas.setPixel(x + dx, y, p);
    };
    for (orvalis::Channel c : orvalis::kMarkerOrder) {
        const int x = column_x[c];
        const bool bar = c == orvalis::L || c == orvalis::R || s.show_ms;
        for (Level v = 0; bar && v < 256; ++v) {  // the slot of Level v is row B - 1 - v
            const bool lit = v < f.level[c];
            QRgb p;
            if (v < yellow_from) {
                p = pixel_of(lit ? colour[c] : colour[c] & 0x292929);
            } else if (v < 219) {
                p = lit ? kAmber : kAmberDark;
            } else {
                p = lit ? kRed : kRedDark;
            }
            paint_row(x, B - 1 - v, p);
        }
        if (f.marker[c].drawn) paint_row(x, B - f.marker[c].level, kMarker);
    }
}

std::string first_difference(const QImage& got, const QImage& want) {
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            if (got.pixel(x, y) != want.pixel(x, y)) {
                return "x " + std::to_string(x) + " row " + std::to_string(y) + " (Level " +
                       std::to_string(B - y) + "): " + hex(got.pixel(x, y)) + ", not " +
                       hex(want.pixel(x, y));
            }
        }
    }
    return "none";
}

// One change to the frame or the settings, applied before the next frame is drawn.
using Step = std::function<void(orvalis::MeterFrame&, orvalis::Settings&)>;

struct FrameSequence {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const FrameSequence& c, std::ostream* os) { *os << c.name; }

Step levels(Level l, Level r, Level m, Level s) {
    return [=](orvalis::MeterFrame& f, orvalis::Settings&) { f.level = {l, r, m, s}; };
}
Step marker(orvalis::Channel c, bool drawn, Level level) {
    return [=](orvalis::MeterFrame& f, orvalis::Settings&) { f.marker[c] = {drawn, level}; };
}
Step yellow_segment(bool on) {
    return [=](orvalis::MeterFrame&, orvalis::Settings& s) { s.yellow_segment = on; };
}
Step show_ms(bool on) {
    return [=](orvalis::MeterFrame&, orvalis::Settings& s) { s.show_ms = on; };
}
orvalis::Colour& colour_of(orvalis::Settings& s, orvalis::Channel c) {
    switch (c) {
        case L:
            return s.l_colour;
        case R:
            return s.r_colour;
        case M:
            return s.m_colour;
        case S:
            return s.s_colour;
    }
    return s.l_colour;
}
Step bar_colour(orvalis::Channel c, orvalis::Colour colour) {
    return [=](orvalis::MeterFrame&, orvalis::Settings& s) { colour_of(s, c) = colour; };
}

// Frames in a row of every kind of change, many of them moving the bars by a Level or two.
std::vector<Step> random_walk(unsigned seed, int frames) {
    std::mt19937 random(seed);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Among them the yellow segment's and the marker line's own colours.
    constexpr std::array<orvalis::Colour, 5> palette = {0x02D8FD, 0x3EFFFF, 0x0000FF, 0x292929,
                                                        0xFFFFFF};
    std::vector<Step> steps;
    for (int i = 0; i < frames; ++i) {
        // Each channel's change, drawn now so that the step is the same whenever it runs.
        struct Change {
            int bar_kind, bar_value, marker_kind, marker_drawn, marker_value;
        };
        std::array<Change, orvalis::kChannels> change{};
        for (Change& c : change) {
            c = {below(4), below(257), below(6), below(2), below(258)};
            if (c.bar_kind == 1) c.bar_value = below(7) - 3;
            if (c.marker_kind == 1) c.marker_value = below(3) - 1;
        }
        const int setting_kind = below(24);
        const auto which = static_cast<orvalis::Channel>(below(orvalis::kChannels));
        const orvalis::Colour colour = palette[static_cast<std::size_t>(below(5))];
        steps.push_back([=](orvalis::MeterFrame& f, orvalis::Settings& s) {
            for (orvalis::Channel c : orvalis::kMarkerOrder) {
                const Change& k = change[c];
                if (k.bar_kind == 0) f.level[c] = k.bar_value;
                if (k.bar_kind == 1) f.level[c] = std::clamp(f.level[c] + k.bar_value, 0, 256);
                if (k.marker_kind == 0) f.marker[c] = {k.marker_drawn == 0, k.marker_value};
                if (k.marker_kind == 1) f.marker[c] = {true, f.level[c] + k.marker_value};
            }
            if (setting_kind == 0) s.yellow_segment = !s.yellow_segment;
            if (setting_kind == 1) s.show_ms = !s.show_ms;
            if (setting_kind == 2) colour_of(s, which) = colour;
        });
    }
    return steps;
}

class FrameSequences : public ::testing::TestWithParam<FrameSequence> {};

// The renderer writes only the rows that change: after each frame of a sequence the canvas
// must be the one every frame painted whole leaves, and the reported region the pixels that
// changed.
TEST_P(FrameSequences, leave_the_picture_of_whole_frames) {
    orvalis::Settings settings;
    MeterRenderer renderer(kClient, settings);
    renderer.draw_background();
    QImage whole = renderer.canvas().copy();
    orvalis::MeterFrame frame = frame_of(1, 1, 1, 1);
    const std::vector<Step>& steps = GetParam().steps;
    for (std::size_t i = 0; i <= steps.size(); ++i) {
        SCOPED_TRACE("after step " + std::to_string(i));
        if (i > 0) steps[i - 1](frame, settings);
        const QImage before = renderer.canvas().copy();
        const QRegion reported = renderer.draw_frame(frame);
        paint_whole_frame(whole, settings, frame);
        ASSERT_TRUE(renderer.canvas() == whole)
            << "first difference at " << first_difference(renderer.canvas(), whole);
        const QImage& after = renderer.canvas();
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                ASSERT_EQ(reported.contains(QPoint(x, y)), before.pixel(x, y) != after.pixel(x, y))
                    << "x " << x << " row " << y << ": reported and changed differ";
            }
        }
    }
}

// Colours 0x02D8FD and 0x3EFFFF are the yellow segment's and the marker line's own.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    renderer, FrameSequences,
    ::testing::Values(
        FrameSequence{"bars_rise_and_fall_through_each_zone",
                      {levels(2, 1, 1, 1), levels(3, 30, 145, 146), levels(146, 31, 146, 147),
                       levels(147, 146, 218, 219), levels(219, 220, 219, 255),
                       levels(255, 256, 220, 254), levels(254, 218, 146, 1), levels(1, 145, 0, 0),
                       levels(0, 255, 256, 256), levels(128, 0, 1, 2)}},
        FrameSequence{"markers_appear_move_and_lapse",
                      {marker(L, true, 200), marker(L, true, 201), marker(L, true, 199),
                       levels(199, 50, 50, 50), marker(R, true, 50), marker(R, true, 49),
                       marker(M, true, 0), marker(S, true, 256), marker(S, true, 257),
                       marker(M, true, 1), marker(L, false, 199), levels(10, 60, 2, 200),
                       marker(R, false, 0), marker(M, false, 1), marker(S, true, 255),
                       marker(S, true, 306), marker(S, true, 307), marker(L, true, -38)}},
        FrameSequence{"the_yellow_segment_comes_and_goes",
                      {levels(180, 146, 219, 100), yellow_segment(false), levels(181, 147, 220, 145),
                       yellow_segment(true), levels(150, 140, 218, 219)}},
        FrameSequence{"ms_columns_hidden_and_shown",
                      {levels(100, 100, 120, 80), marker(M, true, 130), marker(S, true, 90),
                       show_ms(false), levels(90, 90, 110, 70), marker(M, true, 20),
                       marker(S, true, 120), marker(S, false, 120), show_ms(true),
                       levels(80, 80, 100, 60), marker(M, true, 100)}},
        FrameSequence{"colours_change_under_standing_bars",
                      {levels(100, 160, 200, 240), bar_colour(L, 0x0000FF), bar_colour(R, 0x02D8FD),
                       bar_colour(M, 0x3EFFFF), marker(M, true, 100), marker(M, true, 101),
                       bar_colour(S, 0x292929), levels(101, 161, 201, 241)}},
        FrameSequence{"a_long_random_walk", random_walk(18, 400)},
        FrameSequence{"another_random_walk", random_walk(7, 400)}),
    [](const ::testing::TestParamInfo<FrameSequence>& param) { return std::string(param.param.name); });
// clang-format on

TEST(renderer, nothing_lands_right_of_a_narrowed_window_and_widening_clears_it) {
    orvalis::Settings settings;
    MeterRenderer renderer(kClient, settings);
    renderer.draw_background();
    renderer.draw_frame(frame_of(100, 100, 100, 100));

    settings.show_ms = false;
    renderer.set_visible_width(64);
    orvalis::MeterFrame frame = frame_of(30, 30, 30, 30);
    for (auto& m : frame.marker) m = {true, 200};
    const QImage before = renderer.canvas();
    const QRegion drawn = renderer.draw_frame(frame);
    EXPECT_EQ(drawn.boundingRect().right(), 55) << "only L and R";
    EXPECT_EQ(renderer.canvas().copy(64, 0, 56, 345), before.copy(64, 0, 56, 345));

    settings.show_ms = true;
    EXPECT_EQ(renderer.set_visible_width(120), QRegion(64, 0, 56, 345));
    for (int y = 0; y < 345; ++y) {
        for (int x = 64; x < 120; ++x) ASSERT_EQ(renderer.canvas().pixel(x, y), kNothing);
    }
    EXPECT_EQ(renderer.draw_frame(frame).rectCount(), 2) << "M and S columns again";
}

}  // namespace

}  // namespace orvalis
