// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The meter window as a person meets it, inside the test: the program's windows made over an
// in-memory key and the scripted capture device the way the program makes them, shown under
// the session's X server and window manager, read back with xprop, xwininfo and the screen's
// own pixels, and driven with xdotool.
#include <gtest/gtest.h>

#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "memory_store.h"
#include "meter_model.h"
#include "meter_program.h"
#include "meter_window.h"
#include "scripted_source_choice.h"
#include "scripted_wave_input.h"
#include "settings.h"
#include "settings_dialog.h"
#include "wait.h"

namespace orvalis {

namespace meter_test {

using orvalis::testing::wait_until;

// The two ways the meter window's bars reach the screen: put straight into its X window (the
// default), or through the toolkit's repaint (the fallback, also ORVALIS_QT_REPAINT=1).
enum class Drawing { straight_to_x, qt_repaint };

// "straight_to_x" or "qt_repaint", for the names of parameterised tests and their reports.
std::string drawing_name(const ::testing::TestParamInfo<Drawing>& info);
void PrintTo(Drawing drawing, std::ostream* os);

// Qt's logical pixels in the X screen's, at the session's device-pixel ratio (its --scale).
int device(int logical);
QSize device(QSize logical);
QRect screen_in_device_pixels();  // the whole X screen

// Runs a tool to its end while this process keeps handling its own events; its standard output.
std::string run_tool(const QString& program, const QStringList& args);

// What the X server says of any window, `window` being its id as xwininfo and xprop take it:
// its client area's place on the screen and size (xwininfo's), the frame extents its window
// manager has set (none before it has framed the window), and the frame around the client
// (the client alone while there are no extents).
QRect client_on_screen_of(const QString& window);
std::optional<QMargins> frame_extents_of(const QString& window);
QRect frame_on_screen_of(const QString& window);

class MeterSession : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
        }
    }
    // The program's start over `store` as it stands, drawing the bars the way `drawing` says;
    // the meter window shown, on screen, framed and painted once.
    void start();
    // Only the making of the windows, as start() does it, and the meter window's show.
    void make_windows();
    void TearDown() override;

    orvalis::Settings& settings() { return model->settings(); }

    // What the X server says of the meter's window.
    std::string xprop(const char* property) const;
    QRect client_on_screen() const;  // xwininfo's absolute position and size
    QPoint frame_top_left() const;   // the client's position less the frame's extents
    QMargins frame_extents() const;
    // The client area as it is on the screen.
    QImage on_screen() const;
    QRgb screen_pixel(QPoint at) const { return on_screen().pixel(at); }
    // Waits until the screen shows `colour` at `at` in the meter's client area.
    bool screen_shows(QPoint at, QRgb colour) const;

    // A person's actions. `at` is in the coordinates of `widget`, its centre when not given.
    void click(QWidget* widget, int button = 1, std::optional<QPoint> at = std::nullopt);
    void xdotool(const QStringList& args) const;
    // One buffer of steady samples through the capture device, handled by the meter before
    // this returns. After the first one the window must be drawing the way that was asked for.
    void deliver(std::int16_t left, std::int16_t right);

    QString window_id() const { return QString::number(meter->winId()); }

    Drawing drawing = Drawing::straight_to_x;
    orvalis::MemoryStore store;
    orvalis::testing::ScriptedWaveInput input;
    orvalis::testing::ScriptedSourceChoice sources;  // the device's source switch
    std::unique_ptr<MeterProgram> program;
    // The program's parts while it runs.
    MeterModel* model = nullptr;
    MeterWindow* meter = nullptr;
    SettingsDialog* dialog = nullptr;

  private:
    bool drawing_checked_ = false;
};

// Counts the settings dialog's openings, closing it (as Cancel does) each time it has opened.
class DialogCloser {
  public:
    explicit DialogCloser(SettingsDialog& dialog);
    int opened = 0;

  private:
    QTimer watch_;
};

// Records the largest height the window system gave the window it watches, installed as its
// event filter.
class TallestSize : public QObject {
  public:
    int height = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};

// The meter's colours as the screen holds them.
QRgb rgb(orvalis::Colour colour);

}  // namespace meter_test

}  // namespace orvalis
