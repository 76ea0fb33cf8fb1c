// SPDX-License-Identifier: GPL-3.0-or-later
// Window places between the X screen's pixels and Qt's logical ones, and the rule that keeps a
// stored place while the user can still reach the window, without a display.
#include "window_place.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <vector>

namespace orvalis {

namespace {

using orvalis::place::Screen;

// A 1024x768 screen with its panel-free area the whole of it, and a second one to its right.
Screen screen_at_ratio(double ratio, QPoint origin = {0, 0}) {
    const QRect area(origin, QSize(1024, 768));
    return {area, area, ratio};
}

TEST(window_place, a_logical_point_sent_to_the_screen_and_read_back_comes_home) {
    for (const double ratio : {1.0, 1.5, 2.0}) {
        for (const QPoint origin : {QPoint(0, 0), QPoint(1024, 0)}) {
            const Screen screen = screen_at_ratio(ratio, origin);
            for (const QPoint logical : {origin, origin + QPoint(133, 67), origin + QPoint(1, 1),
                                         origin + QPoint(-7, -20)}) {
                SCOPED_TRACE(::testing::Message()
                             << "ratio " << ratio << " at " << logical.x() << "," << logical.y());
                EXPECT_EQ(place::to_logical(place::to_device(logical, screen), screen), logical);
            }
        }
    }
}

struct Stored {
    double ratio;
    QPoint device;   // as stored: the X screen's pixels
    QPoint logical;  // where Qt is told to put it
};

void PrintTo(const Stored& c, std::ostream* os) {
    *os << "ratio " << c.ratio << ", " << c.device.x() << "," << c.device.y();
}

class stored_place : public ::testing::TestWithParam<Stored> {};

// A place Qt's whole logical pixels reach lands on the very pixel it was stored at, however
// often it goes round: never twice the place at a ratio of 2.
TEST_P(stored_place, goes_to_qt_divided_by_the_ratio_and_comes_back_the_same) {
    const Screen screen = screen_at_ratio(GetParam().ratio);
    EXPECT_EQ(place::to_logical(GetParam().device, screen), GetParam().logical);
    EXPECT_EQ(place::to_device(place::to_logical(GetParam().device, screen), screen),
              GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(window_place, stored_place,
                         ::testing::Values(Stored{1.0, {333, 111}, {333, 111}},
                                           Stored{2.0, {200, 100}, {100, 50}},
                                           Stored{2.0, {440, 270}, {220, 135}},
                                           Stored{1.5, {300, 150}, {200, 100}},
                                           Stored{1.5, {302, 152}, {201, 101}},
                                           Stored{1.5, {-300, -150}, {-200, -100}}));

// A screen's top-left is the same in both units: only the distance from it is divided.
TEST(window_place, a_place_on_a_second_screen_counts_from_that_screen) {
    const std::vector<Screen> screens = {screen_at_ratio(2.0), screen_at_ratio(2.0, {1024, 0})};
    EXPECT_EQ(place::to_logical(QPoint(1224, 100), screens), QPoint(1124, 50));
    EXPECT_EQ(place::screen_at(QPoint(1224, 100), screens), &screens[1]);
    EXPECT_EQ(place::screen_at(QPoint(-50, 100), screens), &screens[0]);   // the nearest
    EXPECT_EQ(place::screen_at(QPoint(5000, 100), screens), &screens[1]);  // the nearest
    EXPECT_EQ(place::to_logical(QPoint(77, 55), std::vector<Screen>{}), QPoint(77, 55));
}

struct Reach {
    const char* name;
    QPoint stored;
    QPoint opens;
};

void PrintTo(const Reach& c, std::ostream* os) { *os << c.name; }

class reachable : public ::testing::TestWithParam<Reach> {};

// A 122x366 frame on one 1024x768 screen with a 24-pixel panel along its top.
TEST_P(reachable, keeps_a_place_the_title_bar_can_be_taken_at_and_brings_back_others) {
    const Screen screen{QRect(0, 0, 1024, 768), QRect(0, 24, 1024, 744), 1.0};
    const std::array<Screen, 1> screens{screen};
    EXPECT_EQ(place::reachable_place(GetParam().stored, QSize(122, 366), screens),
              GetParam().opens);
}

INSTANTIATE_TEST_SUITE_P(
    window_place, reachable,
    ::testing::Values(Reach{"inside", {300, 150}, {300, 150}},
                      Reach{"at_the_panel_edge", {0, 24}, {0, 24}},
                      Reach{"bottom_part_off_the_screen", {300, 700}, {300, 700}},
                      Reach{"left_part_off_a_grip_left", {-98, 150}, {-98, 150}},
                      Reach{"right_part_off_a_grip_left", {1000, 150}, {1000, 150}},
                      Reach{"title_half_under_the_panel", {300, 16}, {300, 16}},
                      Reach{"left_too_far_off", {-99, 150}, {0, 150}},
                      Reach{"right_too_far_off", {1001, 150}, {902, 150}},
                      Reach{"title_under_the_panel", {300, 9}, {300, 24}},
                      Reach{"above_and_left", {-3, -30}, {0, 24}},
                      Reach{"far_beyond_the_right_and_bottom", {5000, 4000}, {902, 402}},
                      Reach{"bottom_edge_too_low", {300, 761}, {300, 402}}),
    [](const auto& param) { return std::string(param.param.name); });

// With two screens, a place on either is kept; one on a screen that is gone opens fully on
// the nearest one left.
TEST(window_place, a_place_on_a_screen_that_is_gone_opens_on_the_nearest) {
    const std::vector<Screen> two = {screen_at_ratio(1.0), screen_at_ratio(1.0, {1024, 0})};
    const std::vector<Screen> one = {two[0]};
    const QSize frame(122, 366);
    EXPECT_EQ(place::reachable_place(QPoint(1500, 200), frame, two), QPoint(1500, 200));
    EXPECT_EQ(place::reachable_place(QPoint(1500, 200), frame, one), QPoint(902, 200));
    EXPECT_EQ(place::reachable_place(QPoint(1010, 200), frame, two), QPoint(1010, 200));
    // A frame larger than the screen opens at its top-left.
    EXPECT_EQ(place::fully_on_screen(QPoint(-500, -500), QSize(2000, 1000), one), QPoint(0, 0));
}

}  // namespace

}  // namespace orvalis
