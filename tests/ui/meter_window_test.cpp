// SPDX-License-Identifier: GPL-3.0-or-later
// The meter window under the session's X server and window manager, as a person meets it.
// Whatever shows the bars and the window's colours on screen runs both ways the window can
// draw its bars: straight into its X window, and through the toolkit's repaint.
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "meter_session.h"

namespace orvalis {

namespace meter_test {
namespace {

constexpr int B = 306;
const QPoint kMeterArea(60, 150);  // black, clear of every caption, column and tick
const QPoint kLampProbe(34, 12);   // inside the "over" box, clear of its text
const QPoint kWindowProbe(2, 2);   // the window's own background

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The paint events a widget has received since this was made.
class PaintCount final : public QObject {
  public:
    explicit PaintCount(QWidget& widget) : widget_(widget) { widget_.installEventFilter(this); }
    ~PaintCount() override { widget_.removeEventFilter(this); }
    PaintCount(const PaintCount&) = delete;
    PaintCount& operator=(const PaintCount&) = delete;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;

  private:
    QWidget& widget_;
};

// The window's behaviour apart from its drawing.
class meter_window : public MeterSession {};

// What the screen shows, once for each way of drawing.
class meter_on_screen : public MeterSession, public ::testing::WithParamInterface<Drawing> {
  protected:
    void SetUp() override {
        MeterSession::SetUp();
        drawing = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(drawing, meter_on_screen,
                         ::testing::Values(Drawing::straight_to_x, Drawing::qt_repaint),
                         drawing_name);

struct PlaceCase {
    bool show_ms;
    int width;
    const char* button;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << (c.show_ms ? "M-S columns shown" : "M-S columns hidden");
}

class meter_window_place : public MeterSession, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(meter_window_place, opens_at_the_stored_place_with_its_width_and_caption) {
    // At a scale of 1.5 or 2 no whole logical pixel of Qt's lands on the client's place there.
    store.set_dword("left", 332);
    store.set_dword("top", 191);
    store.set_dword("showMS", GetParam().show_ms ? 1 : 0);
    start();
    EXPECT_EQ(frame_top_left(), QPoint(332, 191));
    EXPECT_EQ(client_on_screen().size(), device(QSize(GetParam().width, 345)));
    EXPECT_EQ(meter->controls().ms_button->text().toStdString(), GetParam().button);

    EXPECT_TRUE(has(xprop("WM_NAME"), "= \"  Orvalis\""));
    EXPECT_TRUE(has(xprop("_NET_WM_NAME"), "= \"  Orvalis\""));
    const std::string actions = xprop("_NET_WM_ALLOWED_ACTIONS");
    EXPECT_TRUE(has(actions, "_NET_WM_ACTION_CLOSE")) << actions;
    EXPECT_FALSE(has(actions, "MAXIMIZE")) << actions;
    // A fixed size: whether the window manager still offers a resize is its own affair (icewm
    // does), and a_window_made_taller_by_the_window_manager_takes_its_size_back covers that.
    const std::string hints = xprop("WM_NORMAL_HINTS");
    const std::string size =
        std::to_string(device(GetParam().width)) + " by " + std::to_string(device(345));
    EXPECT_TRUE(has(hints, ("minimum size: " + size).c_str())) << hints;
    EXPECT_TRUE(has(hints, ("maximum size: " + size).c_str())) << hints;

    // The button switches the width both ways; the frame keeps its place.
    const int other = GetParam().show_ms ? 64 : 120;
    click(meter->controls().ms_button);
    ASSERT_TRUE(wait_until([&] { return client_on_screen().width() == device(other); }));
    EXPECT_EQ(meter->controls().ms_button->text().toStdString(), GetParam().show_ms ? ">" : "<");
    EXPECT_EQ(settings().show_ms, !GetParam().show_ms);
    click(meter->controls().ms_button);
    ASSERT_TRUE(wait_until([&] { return client_on_screen().width() == device(GetParam().width); }));
    EXPECT_EQ(meter->controls().ms_button->text().toStdString(), GetParam().button);
    EXPECT_EQ(frame_top_left(), QPoint(332, 191));
}

INSTANTIATE_TEST_SUITE_P(ui, meter_window_place,
                         ::testing::Values(PlaceCase{true, 120, "<"}, PlaceCase{false, 64, ">"}),
                         [](const auto& param) {
                             return std::string(param.param.show_ms ? "with_MS" : "without_MS");
                         });

// Stored places out of the user's reach, and some only partly off the screen, as the screen
// and the frame measure in the X screen's pixels at the session's scale.
struct OutOfReach {
    const char* name;
    QPoint (*stored)(QSize screen);
    QPoint (*opens)(QSize screen, QSize frame);
};

void PrintTo(const OutOfReach& c, std::ostream* os) { *os << c.name; }

class meter_window_place_out_of_reach : public MeterSession,
                                        public ::testing::WithParamInterface<OutOfReach> {};

TEST_P(meter_window_place_out_of_reach, opens_fully_on_the_screen_and_a_reachable_one_is_kept) {
    const QSize screen = screen_in_device_pixels().size();
    const QPoint stored = GetParam().stored(screen);
    store.set_dword("left", static_cast<std::uint32_t>(stored.x()));
    store.set_dword("top", static_cast<std::uint32_t>(stored.y()));
    start();
    const QSize frame = client_on_screen().size().grownBy(frame_extents());
    const QPoint expected = GetParam().opens(screen, frame);
    EXPECT_TRUE(wait_until([&] { return frame_top_left() == expected; }))
        << "at " << frame_top_left().x() << "," << frame_top_left().y() << ", not " << expected.x()
        << "," << expected.y();
}

INSTANTIATE_TEST_SUITE_P(
    ui, meter_window_place_out_of_reach,
    ::testing::Values(
        OutOfReach{"left_of_and_above_the_screen", [](QSize) { return QPoint(-500, -300); },
                   [](QSize, QSize) { return QPoint(0, 0); }},
        OutOfReach{"title_bar_above_the_top", [](QSize) { return QPoint(200, -40); },
                   [](QSize, QSize) { return QPoint(200, 0); }},
        OutOfReach{"beyond_the_right_where_a_second_screen_was",
                   [](QSize s) { return QPoint(s.width() + 200, 120); },
                   [](QSize s, QSize f) { return QPoint(s.width() - f.width(), 120); }},
        OutOfReach{"beyond_the_bottom", [](QSize s) { return QPoint(200, s.height() + 100); },
                   [](QSize s, QSize f) { return QPoint(200, s.height() - f.height()); }},
        OutOfReach{"partly_off_the_right_kept", [](QSize s) { return QPoint(s.width() - 60, 120); },
                   [](QSize s, QSize) { return QPoint(s.width() - 60, 120); }},
        OutOfReach{"partly_below_the_bottom_kept",
                   [](QSize s) { return QPoint(200, s.height() - 100); },
                   [](QSize s, QSize) { return QPoint(200, s.height() - 100); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_P(meter_on_screen, boost_turns_the_window_maroon_and_hiding_the_columns_ends_it) {
    start();
    ASSERT_TRUE(screen_shows(kWindowProbe, rgb(MeterWindow::kGrey)));
    deliver(1000, -1000);  // S = 1000
    const int plain_side = model->meter_state().level[orvalis::S];

    click(meter->controls().boost_button);
    ASSERT_TRUE(screen_shows(kWindowProbe, rgb(MeterWindow::kMaroon)));
    EXPECT_TRUE(model->boost());
    deliver(1000, -1000);
    EXPECT_GT(model->meter_state().level[orvalis::S], plain_side) << "S+20 lifts the side bar";

    click(meter->controls().boost_button);
    ASSERT_TRUE(screen_shows(kWindowProbe, rgb(MeterWindow::kGrey)));
    EXPECT_FALSE(model->boost());

    click(meter->controls().boost_button);
    ASSERT_TRUE(screen_shows(kWindowProbe, rgb(MeterWindow::kMaroon)));
    click(meter->controls().ms_button);  // hide M and S
    ASSERT_TRUE(screen_shows(kWindowProbe, rgb(MeterWindow::kGrey)));
    EXPECT_FALSE(model->boost());
    click(meter->controls().ms_button);  // show them again: the boost stays off
    ASSERT_TRUE(wait_until([&] { return client_on_screen().width() == 120; }));
    EXPECT_TRUE(screen_shows(kWindowProbe, rgb(MeterWindow::kGrey)));
    EXPECT_FALSE(model->boost());
}

const std::array<const char*, 7> kDbMarks = {"-12", " -8", " -4", "  0", " +4", " +8", "+12"};
const std::array<const char*, 7> kPlainMarks = {"  1", "  2", "  3", "  4", "  5", "  6", "  7"};

struct CaptionCase {
    bool db_scale, ab_captions;
    const char* channels;
};

void PrintTo(const CaptionCase& c, std::ostream* os) {
    *os << (c.db_scale ? "dB scale" : "marks") << ", " << c.channels;
}

class meter_window_captions : public MeterSession,
                              public ::testing::WithParamInterface<CaptionCase> {
  protected:
    void expect_captions(bool db_scale) {
        const MeterWindow::Controls& controls = meter->controls();
        EXPECT_EQ(controls.channel_caption->text().toStdString(), GetParam().channels);
        const auto& marks = db_scale ? kDbMarks : kPlainMarks;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            EXPECT_EQ(controls.scale_captions[i]->text().toStdString(), marks[i])
                << "mark " << i + 1;
        }
        EXPECT_EQ(controls.unit_caption->text().toStdString(), db_scale ? "dB" : "");
    }
};

TEST_P(meter_window_captions, follow_the_scale_and_channel_settings_at_start_and_every_repaint) {
    store.set_dword("dbScale", GetParam().db_scale ? 1 : 0);
    store.set_dword("ABLR", GetParam().ab_captions ? 1 : 0);
    start();
    expect_captions(GetParam().db_scale);

    // The scale captions follow the setting at the next repaint (here: un-minimising).
    settings().db_scale = !GetParam().db_scale;
    const int before = meter->repaints();
    xdotool({"windowminimize", "--sync", window_id()});
    xdotool({"windowactivate", "--sync", window_id()});
    ASSERT_TRUE(wait_until([&] { return meter->repaints() > before; }));
    expect_captions(!GetParam().db_scale);
}

INSTANTIATE_TEST_SUITE_P(ui, meter_window_captions,
                         ::testing::Values(CaptionCase{true, true, "A  B"},
                                           CaptionCase{true, false, "L  R"},
                                           CaptionCase{false, true, "A  B"},
                                           CaptionCase{false, false, "L  R"}),
                         [](const auto& param) {
                             return std::string(param.param.db_scale ? "dB_" : "marks_") +
                                    (param.param.ab_captions ? "AB" : "LR");
                         });

TEST_P(meter_on_screen, controls_have_their_places_fonts_and_colours) {
    start();
    struct Control {
        const char* name;
        QRect geometry;  // labels: their width follows their text
    };
    const std::vector<Control> controls = {
        {"channel_caption", {32, 322, 25, 13}}, {"ms_caption", {74, 322, 35, 13}},
        {"scale_caption_1", {6, 263, 16, 14}},  {"scale_caption_2", {7, 226, 13, 14}},
        {"scale_caption_3", {7, 190, 13, 14}},  {"scale_caption_4", {7, 153, 12, 14}},
        {"scale_caption_5", {7, 118, 15, 14}},  {"scale_caption_6", {7, 80, 15, 14}},
        {"scale_caption_7", {6, 44, 21, 14}},   {"unit_caption", {10, 286, 13, 13}},
        {"boost_caption", {66, 13, 30, 13}},    {"boost_button", {100, 13, 14, 14}},
        {"over_lamp", {32, 10, 28, 18}},        {"ms_button", {8, 320, 17, 17}},
    };
    for (const Control& c : controls) {
        auto* w = meter->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w->pos(), c.geometry.topLeft()) << c.name;
        EXPECT_EQ(w->height(), c.geometry.height()) << c.name;
        if (qobject_cast<QLabel*>(w) == nullptr) {
            EXPECT_EQ(w->size(), c.geometry.size()) << c.name;
        }
    }

    struct Look {
        QWidget* label;
        int pixels;
        bool bold;
    };
    const MeterWindow::Controls& shown = meter->controls();
    for (const Look& l : std::vector<Look>{{shown.channel_caption, 11, true},
                                           {shown.scale_captions[0], 11, false},
                                           {shown.unit_caption, 11, false},
                                           {shown.boost_caption, 8, true},
                                           {shown.ms_button, 11, false}}) {
        const QFontInfo info(l.label->font());
        EXPECT_EQ(info.family().toStdString(), "Liberation Sans")
            << l.label->objectName().toStdString();
        EXPECT_EQ(info.pixelSize(), l.pixels) << l.label->objectName().toStdString();
        EXPECT_EQ(info.bold(), l.bold) << l.label->objectName().toStdString();
    }

    // On the screen before any buffer: grey window, the black meter area, a caption's white on
    // black, the lamp's initial colour.
    ASSERT_TRUE(screen_shows(kLampProbe, rgb(MeterWindow::kLampInitial)));
    const QImage shot = on_screen();
    EXPECT_EQ(shot.pixel(kWindowProbe) & 0xFFFFFFu, rgb(MeterWindow::kGrey) & 0xFFFFFFu);
    EXPECT_EQ(shot.pixel(kMeterArea) & 0xFFFFFFu, 0u);
    EXPECT_EQ(shot.pixel(kLampProbe) & 0xFFFFFFu, rgb(MeterWindow::kLampInitial) & 0xFFFFFFu);
    EXPECT_FALSE(meter->controls().over_lamp->isEnabled());
    EXPECT_TRUE(meter->controls().over_lamp->isReadOnly());
    bool white = false;
    for (int y = 263; y < 277; ++y) {
        for (int x = 6; x < 22; ++x) white |= qGray(shot.pixel(x, y)) > 200;
    }
    EXPECT_TRUE(white) << "mark 1's caption is drawn in white";

    // The first buffer, silent: the bars come up on the black ground and the lamp goes dark.
    deliver(0, 0);
    EXPECT_TRUE(screen_shows({36, B - 2}, rgb(settings().l_colour & 0x292929)))
        << "L's bar, dark above Level 1";
    EXPECT_TRUE(screen_shows(kLampProbe, rgb(MeterWindow::kLampDark)));
    EXPECT_EQ(screen_pixel(kMeterArea) & 0xFFFFFFu, 0u);
}

TEST_F(meter_window, stays_above_the_others_by_its_setting_and_changes_in_place) {
    store.set_dword("OnTop", 1);
    store.set_dword("left", 120);
    store.set_dword("top", 80);
    start();
    ASSERT_TRUE(wait_until([&] { return has(xprop("_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"); }));

    const QString id = window_id();
    settings().on_top = false;
    meter->apply_topmost();
    ASSERT_TRUE(wait_until([&] { return !has(xprop("_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"); }));
    settings().on_top = true;
    meter->apply_topmost();
    ASSERT_TRUE(wait_until([&] { return has(xprop("_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"); }));

    // Neither hidden nor made again, and not moved.
    EXPECT_EQ(window_id(), id);
    EXPECT_TRUE(has(run_tool("xwininfo", {"-id", id}), "IsViewable"));
    EXPECT_EQ(frame_top_left(), QPoint(120, 80));
}

TEST_F(meter_window, without_on_top_it_is_an_ordinary_window) {
    store.set_dword("OnTop", 0);
    start();
    EXPECT_FALSE(has(xprop("_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"));
}

TEST_P(meter_on_screen, a_click_on_a_caption_does_nothing_a_click_on_the_meter_resets) {
    store.set_dword("PeakHold", 1);
    store.set_dword("dbScale", 1);  // every caption has a text, "dB" too
    start();
    const DialogCloser dialog_opened(*dialog);

    deliver(30000, 30000);  // over the threshold: the lamp lights, and with peak hold stays lit
    deliver(0, 0);
    ASSERT_TRUE(screen_shows(kLampProbe, rgb(MeterWindow::kLampLit)));

    const MeterWindow::Controls& controls = meter->controls();
    for (QLabel* caption :
         {controls.scale_captions[3], controls.channel_caption, controls.boost_caption,
          controls.unit_caption, controls.scale_captions[6], controls.ms_caption}) {
        click(caption, 1);
        click(caption, 3);
    }
    click(meter->controls().boost_button);  // handled after the clicks before it
    ASSERT_TRUE(wait_until([&] { return model->boost(); }));
    deliver(0, 0);
    EXPECT_TRUE(screen_shows(kLampProbe, rgb(MeterWindow::kLampLit)));
    EXPECT_TRUE(meter->controls().over_lamp->isEnabled());
    EXPECT_EQ(dialog_opened.opened, 0);

    click(meter, 1, kMeterArea);
    EXPECT_TRUE(screen_shows(kLampProbe, rgb(MeterWindow::kLampDark)));
    EXPECT_FALSE(meter->controls().over_lamp->isEnabled());
    EXPECT_EQ(model->meter_state().hold[orvalis::L], 1) << "the markers lapse at the next buffer";

    click(meter, 3, kMeterArea);
    EXPECT_TRUE(wait_until([&] { return dialog_opened.opened == 1; }))
        << "a right click opens the dialog";

    // Another source is another sound: the lamp lit over the last one goes dark.
    deliver(30000, 30000);
    ASSERT_TRUE(screen_shows(kLampProbe, rgb(MeterWindow::kLampLit)));
    model->pick_source("usb.input");
    EXPECT_TRUE(screen_shows(kLampProbe, rgb(MeterWindow::kLampDark)));
}

// What the meter window was handed, in order: each key pressed on it (or passed up to it by a
// button) and each time it asked for the settings.
class KeysAndRequests final : public QObject {
  public:
    explicit KeysAndRequests(MeterWindow& meter) : meter_(meter) {
        meter_.installEventFilter(this);
        connect(&meter_, &MeterWindow::settings_requested, this,
                [this] { seen.push_back("settings"); });
    }
    ~KeysAndRequests() override { meter_.removeEventFilter(this); }
    KeysAndRequests(const KeysAndRequests&) = delete;
    KeysAndRequests& operator=(const KeysAndRequests&) = delete;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            seen.push_back(QKeySequence(key->keyCombination()).toString().toStdString());
        }
        return false;
    }
    std::vector<std::string> seen;

  private:
    MeterWindow& meter_;
};

TEST_F(meter_window, the_menu_key_and_shift_f10_open_the_settings_and_f10_alone_does_not) {
    start();
    const DialogCloser dialog_opened(*dialog);
    const KeysAndRequests log(*meter);

    // F10 first: had it asked for the settings as well, the log would hold two requests.
    xdotool({"windowactivate", "--sync", window_id(), "key", "--clearmodifiers", "F10", "Menu"});
    ASSERT_TRUE(wait_until([&] { return dialog_opened.opened == 1; }))
        << "the Menu key opens the dialog";
    EXPECT_EQ(log.seen, (std::vector<std::string>{"F10", "Menu", "settings"}));

    xdotool({"windowactivate", "--sync", window_id(), "key", "--clearmodifiers", "shift+F10"});
    ASSERT_TRUE(wait_until([&] { return dialog_opened.opened == 2; }))
        << "Shift+F10 opens the dialog";
    EXPECT_EQ(log.seen.back(), "settings");
}

// The two small buttons say what they do when the pointer rests on them.
TEST_F(meter_window, the_small_buttons_explain_themselves_under_the_pointer) {
    start();
    struct Case {
        QPushButton* button;
        const char* tip;
    };
    const MeterWindow::Controls& controls = meter->controls();
    for (const Case& c : {Case{controls.boost_button, "S+20: raise the side meter by 20 dB"},
                          Case{controls.ms_button, "Hide or show the M and S columns"}}) {
        const QPoint at = c.button->mapTo(meter, c.button->rect().center());
        xdotool({"mousemove", "--window", window_id(), QString::number(at.x()),
                 QString::number(at.y())});
        const bool shown =
            wait_until([&] { return QToolTip::isVisible() && QToolTip::text() == c.tip; });
        EXPECT_TRUE(shown) << "no tooltip \"" << c.tip << "\" over "
                           << c.button->objectName().toStdString();
        xdotool({"mousemove", "--window", window_id(), "60", "150"});  // away, so the tip goes
    }
}

// Under the pointer, over the bars, the meter's own tooltip tells the held true peaks and the
// loudness, "True peak" ticked or not: a sine at a quarter of the rate, sampled 45 degrees off
// its crests, peaks 3 dB over its samples. Its start (a step out of silence, which overshoots)
// is cleared by the left click that resets the markers.
TEST_F(meter_window, its_tooltip_tells_the_true_peaks_and_the_loudness_under_the_pointer) {
    start();
    ASSERT_FALSE(model->settings().true_peak);
    std::vector<std::int16_t> sine(std::size_t{orvalis::kFramesPerBuffer} * 2);
    for (std::size_t f = 0; f < std::size_t{orvalis::kFramesPerBuffer}; ++f) {
        const std::int16_t sign = f % 4 < 2 ? 1 : -1;
        sine[2 * f] = static_cast<std::int16_t>(sign * 21904);      // -3.5 dBFS
        sine[2 * f + 1] = static_cast<std::int16_t>(sign * 10978);  // -9.5 dBFS
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(input.deliver(sine));
    click(meter, 1, QPoint(60, 150));
    ASSERT_TRUE(wait_until([&] { return !model->held_true_peaks_dbtp()[0]; })) << "no reset";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(input.deliver(sine));
    // A press puts the tooltip off until the pointer moves again.
    xdotool({"mousemove", "--window", window_id(), "64", "140"});

    const QString true_peaks = QStringLiteral("True peak L \u22120.5  R \u22126.5 dBTP");
    const QRegularExpression loudness(
        QStringLiteral("^Loudness M \u2212\\d+\\.\\d  S \u2212\\d+\\.\\d LUFS$"));
    QString seen;
    const bool shown = wait_until([&] {
        if (!meter->tip().shown()) return false;
        seen = meter->tip().text();
        return seen.section(QLatin1Char('\n'), 2, 2) == true_peaks &&
               loudness.match(seen.section(QLatin1Char('\n'), 3, 3)).hasMatch();
    });
    EXPECT_TRUE(shown) << "the tooltip over the bars says: " << seen.toStdString();
}

// Under the pointer the tooltip reads steadily: over a steady tone no figure blinks to "−∞" when
// a marker's hold ends and re-arms, and it keeps its size. Over a rising one it follows a few
// times a second, laying out again only the lines that changed; the changes do not keep it up
// longer, and it goes as the pointer leaves the window.
TEST_F(meter_window, its_tooltip_reads_steadily_and_goes_when_the_pointer_leaves) {
    start();
    deliver(16422, 8230);
    xdotool({"mousemove", "--window", window_id(), "60", "150"});
    xdotool({"mousemove", "--window", window_id(), "64", "140"});
    const MeterTip& tip = meter->tip();
    ASSERT_TRUE(wait_until([&] { return tip.shown(); })) << "no tooltip under the pointer";
    const int msec_left = tip.msec_left();
    const QSize size = tip.size();
    const auto peaks_line = [](const QString& text) { return text.section('\n', 1, 1); };
    for (int i = 0; i < 200; ++i) {  // the markers' hold ends twice
        deliver(16422, 8230);
        ASSERT_TRUE(tip.shown()) << "after buffer " << i;
        EXPECT_FALSE(peaks_line(meter->tooltip_text()).contains(QChar(0x221E)))
            << "after buffer " << i << ": " << meter->tooltip_text().toStdString();
        EXPECT_EQ(tip.size(), size) << "after buffer " << i;
    }

    // Louder at every buffer: the peaks, the true peaks and the loudness change each time, and
    // are laid out again once every 10 buffers. Its time runs on from its showing, the changes
    // do not start it again.
    ASSERT_TRUE(wait_until([&] { return tip.msec_left() < msec_left - 300; }));
    const int layouts = tip.layouts();
    constexpr int kRising = 200;
    for (int i = 0; i < kRising; ++i) {
        const auto left = static_cast<std::int16_t>(16422 + 80 * i);
        deliver(left, 8230);
    }
    EXPECT_LE(tip.layouts() - layouts, 3 * kRising / 10);
    EXPECT_TRUE(peaks_line(tip.text()).startsWith(QStringLiteral("L \u22120.")))
        << "followed: " << tip.text().toStdString();
    EXPECT_LT(tip.msec_left(), msec_left - 300) << "its time started again";

    xdotool({"mousemove", "--window", window_id(), "60", "-40"});  // onto the title bar
    ASSERT_TRUE(wait_until([&] { return !meter->underMouse(); }));
    EXPECT_FALSE(tip.shown()) << "still up with the pointer gone";
}

TEST_P(meter_on_screen, buffers_draw_bars_and_only_the_window_system_repaints) {
    store.set_dword("PeakHold", 1);
    store.set_dword("amber", 1);
    store.set_string("cal", " -12");  // full scale at mark 7
    store.set_dword("Acolor", 0x00FF00);
    store.set_dword("Bcolor", 0x0000FF);
    start();
    deliver(32767, 0);  // L at the top of the scale, R silent
    ASSERT_EQ(model->meter_state().level[orvalis::L], 255);
    deliver(0, 0);
    ASSERT_EQ(model->meter_state().level[orvalis::L], 253) << "falls by the decay of 2";
    const QRgb marker = qRgb(0xFF, 0xFF, 0x3E);
    EXPECT_TRUE(screen_shows({36, B - 255}, marker)) << "the peak is held";
    EXPECT_TRUE(screen_shows({36, B - 254}, rgb(0x000029)));
    EXPECT_TRUE(screen_shows({36, B - 253}, rgb(0x0000FF)));
    EXPECT_TRUE(screen_shows({36, B - 200}, rgb(0x02D8FD)));
    EXPECT_TRUE(screen_shows({36, B - 1}, rgb(0x00FF00)));
    EXPECT_TRUE(screen_shows({50, B - 1}, marker)) << "R: its marker on its one lit row";
    EXPECT_TRUE(screen_shows({50, B - 2}, rgb(0x000029))) << "then its dark colour";

    const int repaints = meter->repaints();
    for (int i = 0; i < 20; ++i) deliver(0, 0);
    const int level = model->meter_state().level[orvalis::L];
    ASSERT_EQ(level, 213);
    EXPECT_TRUE(screen_shows({36, B - level}, rgb(0x02D8FD)));
    EXPECT_TRUE(screen_shows({36, B - level - 1}, rgb(0x002929)));
    EXPECT_TRUE(screen_shows({36, B - 255}, marker)) << "still held";
    EXPECT_EQ(meter->repaints(), repaints) << "drawing buffers is not a repaint";

    // Hidden and shown again: the window system asks for a repaint, and the markers start
    // again from the bars. Buffers keep coming, as they do from the device.
    xdotool({"windowminimize", "--sync", window_id()});
    xdotool({"windowactivate", "--sync", window_id()});
    ASSERT_TRUE(wait_until([&] { return meter->repaints() > repaints; }));
    EXPECT_TRUE(wait_until([&] {
        deliver(0, 0);
        const int peak = model->meter_state().peak[orvalis::L];
        return peak < 255 && (screen_pixel({36, B - peak}) & 0xFFFFFFu) == (marker & 0xFFFFFFu) &&
               (screen_pixel({36, B - 255}) & 0xFFFFFFu) == (rgb(0x000029) & 0xFFFFFFu);
    })) << "the held line gives way to a marker at the bar";
}

// An expose that never reaches the window's filter (it came too early, or with the window not
// yet marked exposed) must not leave the meter without its ground and scale: the first paint
// on screen stands in for it, once.
TEST_P(meter_on_screen, a_missed_first_expose_still_gives_one_repaint) {
    make_windows();
    meter->windowHandle()->removeEventFilter(meter);
    ASSERT_TRUE(wait_until([&] { return meter->repaints() > 0; })) << "never repainted";
    deliver(16422, 8230);
    EXPECT_GT(model->meter_state().level[orvalis::L], 1) << "the scale table was filled";
    EXPECT_TRUE(wait_until([&] {
        return screen_shows({10, B - 1}, rgb(0x000000));
    })) << "the black ground is drawn";
    // Later paints, each seen to reach the window: none of them is a repaint.
    PaintCount paints(*meter);
    for (int asked = 1; asked <= 3; ++asked) {
        meter->update();
        ASSERT_TRUE(wait_until([&] { return paints.count >= asked; })) << "no paint came";
    }
    EXPECT_EQ(meter->repaints(), 1) << "later paints are not repaints";
}

TEST_F(meter_window, closing_drains_the_capture_then_saves_the_frame_place_and_the_columns) {
    store.set_dword("left", 200);
    store.set_dword("top", 200);
    start();
    click(meter->controls().ms_button);  // M and S hidden: showMS is saved as 0
    ASSERT_TRUE(wait_until([&] { return client_on_screen().width() == device(64); }));
    // Moved somewhere else through the window manager.
    xdotool({"windowmove", window_id(), "431", "257"});
    QPoint moved;
    ASSERT_TRUE(wait_until([&] {
        moved = frame_top_left();
        return moved.x() > 400;
    }));

    xdotool({"windowactivate", "--sync", window_id(), "key", "--clearmodifiers", "alt+F4"});
    ASSERT_TRUE(wait_until([&] { return !meter->isVisible(); })) << "the window did not close";
    EXPECT_EQ(input.calls(orvalis::testing::WaveStep::reset), 1);
    EXPECT_EQ(input.calls(orvalis::testing::WaveStep::close), 1);
    EXPECT_FALSE(input.is_open());
    EXPECT_EQ(store.dword_value("left"), static_cast<std::uint32_t>(moved.x()));
    EXPECT_EQ(store.dword_value("top"), static_cast<std::uint32_t>(moved.y()));
    EXPECT_EQ(store.dword_value("showMS"), 0u);
}

// Opened and closed again without a move, with or without being kept above the others: the
// place stored is the one it opened at, run after run.
class meter_window_reopened : public MeterSession, public ::testing::WithParamInterface<bool> {};

TEST_P(meter_window_reopened, closed_where_it_opened_it_stores_the_same_place) {
    store.set_dword("OnTop", GetParam() ? 1 : 0);
    store.set_dword("left", 300);
    store.set_dword("top", 150);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        start();
        if (GetParam()) {
            ASSERT_TRUE(
                wait_until([&] { return has(xprop("_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"); }));
        }
        EXPECT_EQ(frame_top_left(), QPoint(300, 150));
        xdotool({"windowactivate", "--sync", window_id(), "key", "--clearmodifiers", "alt+F4"});
        ASSERT_TRUE(wait_until([&] { return !meter->isVisible(); })) << "the window did not close";
        EXPECT_EQ(store.dword_value("left"), 300u);
        EXPECT_EQ(store.dword_value("top"), 150u);
        TearDown();  // the windows gone, as at the end of a run
    }
}

INSTANTIATE_TEST_SUITE_P(ui, meter_window_reopened, ::testing::Bool(), [](const auto& param) {
    return std::string(param.param ? "kept_above" : "ordinary");
});

// Takes away the window's fixed-size hints, as a window manager that ignores them would.
void forget_size_hints(WId window) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    const std::array<std::uint32_t, 18> none{};  // WM_SIZE_HINTS with no field given
    xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window),
                        XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, none.size(),
                        none.data());
    xcb_flush(x11->connection());
}

// A window manager that resizes the fixed window anyway: it asks for its own size back, and
// everything it draws keeps to one geometry, so nothing lands in the caption row below the
// meter area.
TEST_P(meter_on_screen, a_window_made_taller_by_the_window_manager_takes_its_size_back) {
    store.set_dword("PeakHold", 1);
    start();
    deliver(0, 0);
    TallestSize tallest;
    meter->installEventFilter(&tallest);
    forget_size_hints(meter->winId());
    xdotool({"windowsize", window_id(), "120", "364"});
    ASSERT_TRUE(wait_until([&] { return tallest.height == 364; })) << "never resized";
    EXPECT_TRUE(wait_until([&] {
        return meter->size() == QSize(120, 345) && client_on_screen().size() == QSize(120, 345);
    })) << "kept at "
        << client_on_screen().height();
    deliver(0, 0);
    EXPECT_EQ(meter->renderer().baseline(), B);

    // The ticks and markers stand where the bars do; the rows under the meter area stay the
    // window's own.
    EXPECT_TRUE(screen_shows({26, B - 1}, qRgb(255, 255, 255))) << "Level 1's tick";
    EXPECT_TRUE(screen_shows({36, B - 1}, qRgb(0xFF, 0xFF, 0x3E))) << "L's marker at Level 1";
    const QImage& canvas = meter->renderer().canvas();
    int stray = 0;
    for (int y = 316; y < 345; ++y) {
        for (int x = 0; x < 120; ++x) stray += canvas.pixel(x, y) != 0 ? 1 : 0;
    }
    EXPECT_EQ(stray, 0) << "pixels drawn under the meter area";
    meter->removeEventFilter(&tallest);
}

// fluxbox maximises a window whatever its size hints say (from its menu, Alt+F10 or a pager's
// request), one direction after the other: the meter goes back to its own place at its own
// size each time, and that place is what a close stores.
TEST_F(meter_window, maximised_by_the_window_manager_it_goes_back_to_its_place_and_size) {
    if (qEnvironmentVariable("ORVALIS_TEST_WM") != QLatin1String("fluxbox")) {
        GTEST_SKIP() << "of the session's window managers only fluxbox maximises a window of "
                        "fixed size";
    }
    store.set_dword("left", 300);
    store.set_dword("top", 150);
    start();
    const QSize own_size = device(QSize(120, 345));
    TallestSize tallest;
    meter->installEventFilter(&tallest);
    const std::array<QStringList, 3> maximise = {
        QStringList{"wmctrl", "-i", "-r", window_id(), "-b",
                    "toggle,maximized_vert,maximized_horz"},
        QStringList{"xdotool", "windowactivate", "--sync", window_id(), "key", "--clearmodifiers",
                    "alt+F10"},
        QStringList{"wmctrl", "-i", "-r", window_id(), "-b",
                    "toggle,maximized_vert,maximized_horz"},
    };
    for (const QStringList& command : maximise) {
        SCOPED_TRACE(command.join(' ').toStdString());
        tallest.height = 0;
        run_tool(command.front(), command.mid(1));
        ASSERT_TRUE(wait_until([&] { return tallest.height > 345; })) << "never maximised";
        EXPECT_TRUE(wait_until([&] {
            return frame_top_left() == QPoint(300, 150) && client_on_screen().size() == own_size &&
                   !has(xprop("_NET_WM_STATE"), "MAXIMIZED");
        })) << "at "
            << frame_top_left().x() << "," << frame_top_left().y() << " "
            << client_on_screen().width() << "x" << client_on_screen().height();
    }
    meter->removeEventFilter(&tallest);
    xdotool({"windowactivate", "--sync", window_id(), "key", "--clearmodifiers", "alt+F4"});
    ASSERT_TRUE(wait_until([&] { return !meter->isVisible(); })) << "the window did not close";
    EXPECT_EQ(store.dword_value("left"), 300u);
    EXPECT_EQ(store.dword_value("top"), 150u);
}

TEST_F(meter_window, a_save_that_fails_says_why_and_the_window_still_closes) {
    start();
    store.fail_next_close("the disk is full");
    QString said;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            said = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    watch.start(20);
    meter->close();  // refused: the capture drains first, then the window closes itself
    ASSERT_TRUE(wait_until([&] { return !meter->isVisible(); }));
    EXPECT_TRUE(said.contains(QStringLiteral("not saved"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("the disk is full"))) << said.toStdString();
    EXPECT_FALSE(store.dword_value("left").has_value());
}

// The tooltip names what is metered, as the server describes it, and the held peak of each bar
// in dBFS within the scale's resolution; it follows the buffers while it is shown.
TEST_F(meter_window, the_tooltip_names_the_source_and_the_held_peaks_while_shown) {
    orvalis::ServerSources offered;
    offered.sources = {
        {"meter.monitor", "Monitor of Null Output", true, "meter", "", ""},
        {"usb.input", "USB Interface", false, "", "", ""},
        {"app:Player", "a song", false, "", "meter", "Null Output"},
    };
    offered.default_source = "meter.monitor";
    offered.default_monitor = "meter.monitor";
    sources.offer(offered);
    sources.recorded = "meter.monitor";
    store.set_string("Source", "gone.input");
    start();
    const auto first_line = [&] { return meter->tooltip_text().section('\n', 0, 0); };
    EXPECT_EQ(first_line(),
              "\"gone.input\" is not there; the default input meanwhile: Monitor of Null Output");
    const std::pair<const char*, const char*> named[] = {
        {"", "Default input: Monitor of Null Output"},
        {"@DEFAULT_MONITOR@", "What is playing: Monitor of Null Output"},
        {"usb.input", "USB Interface"},
        {"app:player", "player, playing on Null Output"},
        {"app:Other", "Other, not playing"},
    };
    for (const auto& [source, line] : named) {
        model->pick_source(source);
        EXPECT_EQ(first_line(), line) << source;
    }
    offered.default_monitor.clear();  // no output
    sources.offer(offered);
    model->pick_source("@DEFAULT_MONITOR@");
    EXPECT_EQ(first_line(),
              "\"@DEFAULT_MONITOR@\" is not there; the default input meanwhile: "
              "Monitor of Null Output");

    // The held peaks in dBFS, as the bars' captions name them.
    const auto held = [&](const QString& text) {
        std::vector<double> values;
        const QRegularExpression number(QStringLiteral("([LRMS]) (\u2212?[0-9.]+|\u2212\u221e)"));
        for (const auto& m : number.globalMatch(text.section('\n', 1, 1))) {
            QString v = m.captured(2);
            v.replace(QChar(0x2212), '-');
            values.push_back(v == "-\u221e" ? -INFINITY : v.toDouble());
        }
        return values;
    };
    const auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
        if (got.size() != want.size()) return false;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (!(std::abs(got[i] - want[i]) <= 0.2)) return false;
        }
        return true;
    };
    const auto dbfs = [](double peak) { return 20 * std::log10(peak / 32768); };
    EXPECT_EQ(meter->tooltip_text().section('\n', 1, 1),
              QStringLiteral("L \u2212\u221e  R \u2212\u221e  M \u2212\u221e  S \u2212\u221e dBFS"))
        << meter->tooltip_text().toStdString();
    deliver(16422, 8230);
    const QPoint at = meter->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, meter->mapToGlobal(at));
    QApplication::sendEvent(meter, &help);
    MeterTip& tip = meter->tip();
    ASSERT_TRUE(tip.shown());
    const std::vector<double> first = {dbfs(16422), dbfs(8230), dbfs((16422 + 8230) / 2),
                                       dbfs((16422 - 8230) / 2)};
    EXPECT_TRUE(near(held(tip.text()), first)) << tip.text().toStdString();
    EXPECT_TRUE(tip.text().section('\n', 1, 1).endsWith(" dBFS"));
    // Followed a few times a second: within the buffers of a quarter of a second.
    const std::vector<double> louder = {dbfs(32000), dbfs(8230), dbfs(18000), dbfs(14000)};
    int buffers = 0;
    while (buffers < 20 && !near(held(tip.text()), louder)) {
        deliver(32000, 4000);
        ++buffers;
    }
    EXPECT_TRUE(near(held(tip.text()), louder))
        << "while it is shown: " << tip.text().toStdString();
    EXPECT_LE(buffers, 10);
    tip.hide_tip();
}

// Once the error box shows: its name, title, text and buttons, and how many other windows are
// shown, on stderr; then its OK.
void report_and_close_the_error_box_when_shown(QTimer& watch) {
    QObject::connect(&watch, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        int others_shown = 0;
        for (const QWidget* w : QApplication::topLevelWidgets()) {
            if (w != box && w->isVisible()) ++others_shown;
        }
        std::fprintf(stderr, "name=[%s] title=[%s] text=[%s] buttons=%d others=%d\n",
                     box->objectName().toUtf8().constData(),
                     box->windowTitle().toUtf8().constData(), box->text().toUtf8().constData(),
                     static_cast<int>(box->buttons().size()), others_shown);
        box->button(QMessageBox::Ok)->click();
    });
    watch.start(20);
}

// A fatal capture failure, as the program's owner handles the model's signal: the box, then the
// end of the program with a failure status.
TEST(meter_window_death, a_capture_failure_shows_its_box_and_ends_the_program) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            orvalis::MemoryStore store;
            orvalis::testing::ScriptedWaveInput input;
            input.fail(orvalis::testing::WaveStep::open, orvalis::InputResult::in_use);
            QTimer watch;
            report_and_close_the_error_box_when_shown(watch);
            // The program's start: the capture's failure ends it before the dialog is made, and
            // the meter window is made but never shown.
            MeterProgram program(store, input, ".");
            std::fprintf(stderr, "the capture opened\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE),
        "name=\\[error_box\\] title=\\[ Orvalis Error\\] text=\\[WaveInOpen Error. Soundcard input "
        "channel may be in use by another program.\\] buttons=1 others=0");
}

// A failure while the meter runs comes from inside the capture's callback, here the scripted
// input's hand-back of a buffer: the box waits until that callback has returned, for the event
// loop, and its OK still ends the program.
TEST(meter_window_death, a_failure_while_running_shows_its_box_once_the_callback_has_returned) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            orvalis::MemoryStore store;
            orvalis::testing::ScriptedWaveInput input;
            // three prepares at the opening, the fourth for the first buffer handed back
            input.fail(orvalis::testing::WaveStep::prepare, orvalis::InputResult::in_use, 4);
            QTimer watch;
            report_and_close_the_error_box_when_shown(watch);
            MeterProgram program(store, input, ".");
            program.window().show();
            input.deliver(orvalis::testing::ScriptedWaveInput::steady(1000, 1000));
            std::fprintf(stderr, "the callback returned\n");
            QApplication::exec();
            std::fprintf(stderr, "the event loop ended\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE),
        "the callback returned\n.*name=\\[error_box\\] title=\\[ Orvalis Error\\] "
        "text=\\[In Prepare error 2\\] buttons=1 others=1");
}

}  // namespace
}  // namespace meter_test

}  // namespace orvalis
