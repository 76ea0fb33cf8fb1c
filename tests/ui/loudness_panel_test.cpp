// SPDX-License-Identifier: GPL-3.0-or-later
// The loudness panel under the session's X server and window manager, as a person meets it:
// ticked, the meter window grows downward by it and keeps every pixel above; clear, the window
// is what it always was. Its buttons and keys pause, resume and reset the programme, Ctrl+C puts
// the figures on the clipboard, and the bars' own clicks keep their jobs.
#include "loudness_panel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "loudness_figures.h"
#include "meter_session.h"

namespace orvalis {

namespace meter_test {
namespace {

constexpr int B = 306;
constexpr int kPanelTop = MeterWindow::kClientHeight;
const QPoint kMeterArea(60, 150);  // black, clear of every caption, column and tick
const QPoint kLampProbe(34, 12);   // inside the "over" box, clear of its text

// Whether a size in the X screen's pixels is `logical` at the session's scale: exactly at a whole
// ratio; at 1.5 Qt's whole logical pixels put the edges a pixel either way, by the window's place.
bool in_device_pixels(QSize size, QSize logical) {
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    return std::abs(size.width() - logical.width() * ratio) <= 1 &&
           std::abs(size.height() - logical.height() * ratio) <= 1 &&
           (ratio != std::floor(ratio) || size == device(logical));
}

struct Width {
    bool show_ms;
    int client_width;
};

struct PanelCase {
    Width width;
    Drawing drawing;
};

std::string panel_case_name(const ::testing::TestParamInfo<PanelCase>& info) {
    return std::string(info.param.width.show_ms ? "with_MS_" : "without_MS_") +
           drawing_name({info.param.drawing, 0});
}

void PrintTo(const PanelCase& c, std::ostream* os) {
    *os << (c.width.show_ms ? "M-S columns shown, " : "M-S columns hidden, ")
        << drawing_name({c.drawing, 0});
}

// The paint events the panel has received since this was made, and the region they covered.
class PaintLog final : public QObject {
  public:
    explicit PaintLog(QWidget& widget) : widget_(widget) { widget_.installEventFilter(this); }
    ~PaintLog() override { widget_.removeEventFilter(this); }
    PaintLog(const PaintLog&) = delete;
    PaintLog& operator=(const PaintLog&) = delete;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
    int count = 0;
    QRegion painted;

  private:
    QWidget& widget_;
};

class LoudnessPanelSession : public MeterSession {
  protected:
    void SetUp() override {
        MeterSession::SetUp();
        // On a scaled screen the meter draws through the toolkit's repaint only.
        if (!IsSkipped() && device(1) != 1) drawing = Drawing::qt_repaint;
    }
    void start_away_from_the_pointer() {
        store.set_dword("left", 300);
        store.set_dword("top", 120);
        start();
        // The pointer away from the window, so no tooltip covers what the screen shows.
        const QRect screen = screen_in_device_pixels();
        xdotool({"mousemove", QString::number(screen.right() - 2),
                 QString::number(screen.bottom() - 2)});
    }
    // As the dialog's OK applies the setting.
    void tick_panel(bool on) {
        settings().loudness_panel = on;
        meter->apply_loudness_panel();
    }
    LoudnessPanel& panel() {
        EXPECT_NE(meter->loudness_panel(), nullptr);
        return *meter->loudness_panel();
    }
    // The panel's pixels at a point of its own, in logical pixels.
    QRgb panel_pixel(QPoint at) const {
        return screen_pixel(QPoint(device(at.x()), device(kPanelTop + at.y()))) & 0xFFFFFFu;
    }
    // Whether a cell of the panel shows any pixel of `colour` on the screen.
    bool cell_shows(LoudnessPanel::Figure figure, QRgb colour) const {
        const QRect cell = meter->loudness_panel()->cell(figure);
        const QImage shot = on_screen();
        for (int y = device(kPanelTop + cell.top()); y < device(kPanelTop + cell.bottom()); ++y) {
            for (int x = device(cell.left()); x < device(cell.right()); ++x) {
                if ((shot.pixel(x, y) & 0xFFFFFFu) == (colour & 0xFFFFFFu)) return true;
            }
        }
        return false;
    }
    // Whether the screen shows the "over" lamp in `colour`.
    bool lamp_shows(QRgb colour) const {
        return screen_shows(QPoint(device(kLampProbe.x()), device(kLampProbe.y())), colour);
    }
    void press(const char* keys) {
        xdotool({"windowactivate", "--sync", window_id(), "key", "--clearmodifiers", keys});
    }
    LoudnessFigures figures() const { return loudness_figures(*model); }
    void deliver_buffers(int count, std::int16_t left = 0, std::int16_t right = 0) {
        for (int i = 0; i < count; ++i) deliver(left, right);
    }
};

class loudness_panel_on_screen : public LoudnessPanelSession,
                                 public ::testing::WithParamInterface<PanelCase> {
  protected:
    void SetUp() override {
        LoudnessPanelSession::SetUp();
        if (IsSkipped()) return;
        if (GetParam().drawing == Drawing::straight_to_x && device(1) != 1) {
            GTEST_SKIP() << "on a scaled screen the meter draws through the toolkit's repaint only";
        }
        drawing = GetParam().drawing;
    }
};

INSTANTIATE_TEST_SUITE_P(ui, loudness_panel_on_screen,
                         ::testing::Values(PanelCase{{true, 120}, Drawing::straight_to_x},
                                           PanelCase{{false, 64}, Drawing::straight_to_x},
                                           PanelCase{{true, 120}, Drawing::qt_repaint},
                                           PanelCase{{false, 64}, Drawing::qt_repaint}),
                         panel_case_name);

// The meter's picture, the same steady buffer after buffer: what the screen shows once the
// window has drawn it, to the pixel.
TEST_P(loudness_panel_on_screen, ticked_it_grows_the_window_below_and_keeps_every_pixel_above) {
    const int width = GetParam().width.client_width;
    store.set_dword("showMS", GetParam().width.show_ms ? 1 : 0);
    store.set_dword("PeakHold", 1);  // the markers stay where they are, buffer after buffer
    start_away_from_the_pointer();
    const QSize plain = client_on_screen().size();
    const QSize with_panel(width, MeterWindow::kClientHeight + LoudnessPanel::kHeight);
    const QPoint place = frame_top_left();
    EXPECT_EQ(meter->loudness_panel(), nullptr) << "clear, there is none";
    EXPECT_TRUE(in_device_pixels(plain, QSize(width, MeterWindow::kClientHeight)))
        << "clear, the window is what it always was";

    // The bars of the steady buffer on the screen: 16422 and 8230 put L, R and M in the green.
    QImage before;
    ASSERT_TRUE(wait_until([&] {
        deliver(16422, 8230);
        const QImage shot = on_screen();
        const bool drawn =
            (shot.pixel(device(36), device(B - 1)) & 0xFFFFFFu) == (rgb(0x00FF00) & 0xFFFFFFu);
        const bool steady = drawn && shot == before;
        before = shot;
        return steady;
    })) << "the bars never came to rest";
    ASSERT_EQ(before.size(), plain);

    tick_panel(true);
    ASSERT_TRUE(wait_until([&] { return in_device_pixels(client_on_screen().size(), with_panel); }))
        << "the window did not grow: " << client_on_screen().height();
    EXPECT_EQ(frame_top_left(), place) << "it grows downward";
    QImage after;
    EXPECT_TRUE(wait_until([&] {
        deliver(16422, 8230);
        after = on_screen();
        return in_device_pixels(after.size(), with_panel) &&
               after.copy(QRect(QPoint(), plain)) == before;
    })) << "the window's upper part changed";
    // The readout below: its black box, a white figure in it, the window's grey around it.
    EXPECT_EQ(panel_pixel({5, 3}), 0u);
    EXPECT_EQ(panel_pixel({2, 3}), rgb(MeterWindow::kGrey) & 0xFFFFFFu);
    EXPECT_TRUE(wait_until([&] { return cell_shows(LoudnessPanel::time, qRgb(255, 255, 255)); }));
    EXPECT_EQ(panel().shown(LoudnessPanel::time), "0:00:00");
    const QPushButton* pause = panel().pause_button();
    EXPECT_TRUE(pause->isVisible());
    EXPECT_LE(pause->mapTo(meter, QPoint(pause->width(), pause->height())).y(),
              MeterWindow::kClientHeight + LoudnessPanel::kHeight);
    EXPECT_EQ(panel().cell(LoudnessPanel::momentary).right() < width, GetParam().width.show_ms)
        << "M and S only beside their columns";

    // Cleared again: the window it was, every pixel of it.
    tick_panel(false);
    EXPECT_EQ(meter->loudness_panel(), nullptr);
    ASSERT_TRUE(wait_until([&] { return client_on_screen().size() == plain; }));
    EXPECT_TRUE(wait_until([&] {
        deliver(16422, 8230);
        return on_screen() == before;
    })) << "the window without the panel is not what it was";
    EXPECT_EQ(frame_top_left(), place);
}

// The width button takes the M and S figures with the M and S columns, and brings them back;
// S+20's maroon takes the panel's margins.
TEST_P(loudness_panel_on_screen, follows_the_width_and_the_colour_of_the_window) {
    const int width = GetParam().width.client_width;
    store.set_dword("showMS", GetParam().width.show_ms ? 1 : 0);
    store.set_dword("LoudnessPanel", 1);
    start_away_from_the_pointer();
    const int other = GetParam().width.show_ms ? 64 : 120;
    const int height = MeterWindow::kClientHeight + LoudnessPanel::kHeight;
    ASSERT_TRUE(in_device_pixels(client_on_screen().size(), QSize(width, height)));
    click(meter->controls().ms_button);
    ASSERT_TRUE(wait_until(
        [&] { return in_device_pixels(client_on_screen().size(), QSize(other, height)); }));
    // On the wide window M's cell shows its figure, white on black.
    if (other == 120) {
        EXPECT_TRUE(
            wait_until([&] { return cell_shows(LoudnessPanel::momentary, qRgb(255, 255, 255)); }));
    }
    click(meter->controls().ms_button);
    ASSERT_TRUE(wait_until(
        [&] { return in_device_pixels(client_on_screen().size(), QSize(width, height)); }));

    // S+20 turns the window maroon, the panel's margins with it, and its buttons stay.
    if (!GetParam().width.show_ms) return;
    const QRgb maroon = rgb(MeterWindow::kMaroon) & 0xFFFFFFu;
    const QPushButton* pause = panel().pause_button();
    const QPoint face = pause->mapTo(&panel(), QPoint(2, pause->height() / 2));
    click(meter->controls().boost_button);
    EXPECT_TRUE(wait_until([&] { return panel_pixel({2, 3}) == maroon; }));
    EXPECT_TRUE(wait_until([&] { return panel_pixel(face) != maroon; })) << "the button is drawn";
    click(meter->controls().boost_button);
    EXPECT_TRUE(wait_until([&] {
        return panel_pixel({2, 3}) == (rgb(MeterWindow::kGrey) & 0xFFFFFFu);
    }));
}

// Answers the reset's question, once it is on screen and focused, with a person's click on
// `button`; a click whose release lands beside the button (the window manager placed the box
// after the pointer went there) is made again. A question still open long after the click fails
// the test and is closed, so the test goes on.
class ResetAnswer final : public QObject {
  public:
    explicit ResetAnswer(QMessageBox::StandardButton button) : button_(button) {
        connect(&watch_, &QTimer::timeout, this, [this] { look(); });
        watch_.start(20);
        qApp->installEventFilter(this);
    }
    ~ResetAnswer() override { qApp->removeEventFilter(this); }
    bool answered = false;
    QString question;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::MouseButtonRelease || !answered || !watched->isWidgetType()) {
            return false;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->objectName() == "reset_question" &&
            watched != box->button(button_) && static_cast<QWidget*>(watched)->window() == box) {
            answered = false;  // the box is still there: click its button again
        }
        return false;
    }

  private:
    void look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->objectName() != "reset_question") return;
        if (answered) {
            if (!hang_bound_.hasExpired()) return;
            ADD_FAILURE() << "the reset question did not close at the click";
            box->done(QMessageBox::Cancel);
            return;
        }
        if (box->windowHandle() == nullptr || !box->windowHandle()->isExposed()) return;
        // Not before the window manager has given the box the focus: openbox grabs the pointer
        // to focus a window clicked before, and the click's release is then lost to that grab.
        if (!box->isActiveWindow()) return;
        answered = true;
        hang_bound_.setRemainingTime(20000);
        question = box->text() + QLatin1Char('\n') + box->informativeText();
        // In the box's own coordinates: the window manager may have moved it since Qt heard.
        QAbstractButton* b = box->button(button_);
        const QPoint at = b->mapTo(box, b->rect().center());
        run_tool(QStringLiteral("xdotool"),
                 {"mousemove", "--window", QString::number(box->winId()),
                  QString::number(device(at.x())), QString::number(device(at.y())), "click", "1"});
    }
    QMessageBox::StandardButton button_;
    QTimer watch_;
    QDeadlineTimer hang_bound_;
};

class loudness_panel : public LoudnessPanelSession {};

TEST_F(loudness_panel, pause_and_resume_by_button_and_key_show_in_amber_and_stop_the_time) {
    store.set_dword("LoudnessPanel", 1);
    start_away_from_the_pointer();
    deliver_buffers(44);  // just over a second, and read at the 44th
    ASSERT_EQ(figures().frames_measured, 44 * orvalis::kFramesPerBuffer);
    EXPECT_TRUE(wait_until([&] { return panel().shown(LoudnessPanel::time) == "0:00:01"; }));
    EXPECT_FALSE(panel().shown_paused());
    EXPECT_EQ(panel().pause_button()->toolTip(), "Pause the programme measurement (P)");

    click(panel().pause_button());
    ASSERT_TRUE(wait_until([&] { return figures().paused; })) << "the button pauses";
    EXPECT_TRUE(panel().shown_paused());
    EXPECT_TRUE(wait_until([&] { return cell_shows(LoudnessPanel::time, rgb(0x02D8FD)); }))
        << "the time turns amber";
    EXPECT_EQ(panel().pause_button()->toolTip(), "Resume the programme measurement (P)");
    deliver_buffers(80);
    EXPECT_EQ(figures().frames_measured, 44 * orvalis::kFramesPerBuffer)
        << "paused, it counts none";
    EXPECT_EQ(panel().shown(LoudnessPanel::time), "0:00:01");

    press("p");
    ASSERT_TRUE(wait_until([&] { return !figures().paused; })) << "P resumes";
    EXPECT_TRUE(wait_until([&] { return !cell_shows(LoudnessPanel::time, rgb(0x02D8FD)); }));
    deliver_buffers(40);
    EXPECT_EQ(figures().frames_measured, 84 * orvalis::kFramesPerBuffer);
    EXPECT_EQ(panel().shown(LoudnessPanel::time), "0:00:02");
    press("p");
    EXPECT_TRUE(wait_until([&] { return figures().paused; })) << "P pauses";
}

TEST_F(loudness_panel, a_reset_asks_first_by_button_and_by_ctrl_r) {
    store.set_dword("LoudnessPanel", 1);
    start_away_from_the_pointer();
    deliver_buffers(41);
    {
        const ResetAnswer no(QMessageBox::Cancel);
        click(panel().reset_button());
        ASSERT_TRUE(wait_until(
            [&] { return no.answered && QApplication::activeModalWidget() == nullptr; }));
        EXPECT_TRUE(no.question.contains("0:00:01")) << no.question.toStdString();
    }
    EXPECT_EQ(figures().frames_measured, 41 * orvalis::kFramesPerBuffer) << "cancelled: kept";
    {
        const ResetAnswer yes(QMessageBox::Reset);
        click(panel().reset_button());
        ASSERT_TRUE(wait_until([&] { return yes.answered && figures().frames_measured == 0; }));
    }
    EXPECT_TRUE(wait_until([&] { return panel().shown(LoudnessPanel::time) == "0:00:00"; }));

    deliver_buffers(10);
    {
        const ResetAnswer yes(QMessageBox::Reset);
        press("ctrl+r");
        ASSERT_TRUE(wait_until([&] { return yes.answered && figures().frames_measured == 0; }))
            << "Ctrl+R asks as the button does";
    }
    // Nothing measured, nothing to lose: no question.
    int clicks = 0;
    QObject::connect(panel().reset_button(), &QPushButton::clicked, [&] { ++clicks; });
    const ResetAnswer none(QMessageBox::Cancel);
    click(panel().reset_button());
    ASSERT_TRUE(wait_until([&] { return clicks == 1; }));
    EXPECT_FALSE(none.answered) << "asked with nothing measured";
    EXPECT_EQ(figures().frames_measured, 0);
}

// The panel's clicks are its own: a left click on it resets no peaks, a right click still opens
// the settings, and the left click on the bars still resets them.
TEST_F(loudness_panel, the_bars_clicks_keep_their_jobs) {
    store.set_dword("LoudnessPanel", 1);
    store.set_dword("PeakHold", 1);
    start_away_from_the_pointer();
    const DialogCloser dialog_opened(*dialog);
    deliver(30000, 30000);  // the lamp lights, and with peak hold stays lit
    deliver(0, 0);
    ASSERT_TRUE(lamp_shows(rgb(MeterWindow::kLampLit)));

    const QPoint readout(30, kPanelTop + 40);
    click(meter, 1, readout);
    click(meter, 3, readout);
    EXPECT_TRUE(wait_until([&] { return dialog_opened.opened == 1; }))
        << "a right click on the panel";
    deliver(0, 0);
    EXPECT_TRUE(lamp_shows(rgb(MeterWindow::kLampLit))) << "no reset";

    click(meter, 1, kMeterArea);
    EXPECT_TRUE(lamp_shows(rgb(MeterWindow::kLampDark)));
}

// Only what changed is drawn again, and no more often than every kBuffersPerRefresh buffers.
TEST_F(loudness_panel, draws_a_figure_again_only_when_its_text_changes) {
    // Through the toolkit's repaint, whose paint events tell what the panel gave to the screen;
    // straight into the X window the same region goes there.
    drawing = Drawing::qt_repaint;
    store.set_dword("LoudnessPanel", 1);
    start_away_from_the_pointer();
    click(panel().pause_button());  // silence, paused: no figure changes
    ASSERT_TRUE(wait_until([&] { return cell_shows(LoudnessPanel::time, rgb(0x02D8FD)); }));
    PaintLog log(panel());
    deliver_buffers(40);
    // The resume changes the time's cell alone; anything else drawn would be drawn with it.
    press("p");
    ASSERT_TRUE(wait_until([&] { return log.count > 0; }));
    ASSERT_TRUE(wait_until([&] { return !cell_shows(LoudnessPanel::time, rgb(0x02D8FD)); }));
    // (The pause button's sign changes too, and the panel is painted beneath it.)
    EXPECT_EQ(log.painted, QRegion(panel().cell(LoudnessPanel::time)) +
                               QRegion(panel().pause_button()->geometry()));

    // Read every fourth buffer: three buffers after a reading the time it shows is a whole second
    // behind the programme's.
    std::vector<int> shown_behind;
    for (int buffer = 1; buffer <= 80; ++buffer) {
        deliver(0, 0);
        if (panel().shown(LoudnessPanel::time) != duration_text(figures().frames_measured)) {
            shown_behind.push_back(buffer);
        }
    }
    EXPECT_FALSE(shown_behind.empty()) << "read at every buffer";
    for (const int behind : shown_behind) {
        EXPECT_NE(behind % LoudnessPanel::kBuffersPerRefresh, 0) << "not read at buffer " << behind;
    }
}

// Ctrl+C over the meter: one line, the source as the tooltip names it and the programme's
// figures with their units, read back from the clipboard by another program.
TEST_F(loudness_panel, ctrl_c_puts_the_programme_on_the_clipboard) {
    orvalis::ServerSources offered;
    offered.sources = {{"usb.input", "USB Interface", false, "", "", ""}};
    offered.default_source = "usb.input";
    sources.offer(offered);
    store.set_string("Source", "usb.input");
    store.set_dword("LoudnessPanel", 1);
    start_away_from_the_pointer();
    deliver_buffers(45);  // silence: no level, no range yet
    const QString expected = QStringLiteral(
        "USB Interface  I \u2212\u221e LUFS  LRA \u2013 LU  TP max \u2212\u221e dBTP  0:00:01");
    press("ctrl+c");
    QString pasted;
    EXPECT_TRUE(wait_until([&] {
        pasted = QString::fromStdString(run_tool("xclip", {"-o", "-selection", "clipboard"}));
        return pasted == expected;
    })) << pasted.toStdString();
}

// A change of source starts the programme again, and the panel shows it at once.
TEST_F(loudness_panel, a_change_of_source_starts_the_programme_again) {
    store.set_dword("LoudnessPanel", 1);
    start_away_from_the_pointer();
    deliver_buffers(44);
    ASSERT_TRUE(wait_until([&] { return panel().shown(LoudnessPanel::time) == "0:00:01"; }));
    model->pick_source("usb.input");
    EXPECT_EQ(figures().frames_measured, 0);
    EXPECT_EQ(panel().shown(LoudnessPanel::time), "0:00:00");
}

}  // namespace
}  // namespace meter_test

}  // namespace orvalis
