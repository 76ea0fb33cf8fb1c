#pragma once
// The meter window as a person meets it, inside the test: made over an in-memory key and the
// scripted capture device, shown under the session's X server and window manager, read back
// with xprop, xwininfo and the screen's own pixels, and driven with xdotool.
#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Unit2.h"
#include "memory_store.h"
#include "scripted_wave_input.h"
#include "settings.h"
#include "unit1.h"

namespace meter_test {

// Processes events until `done` holds; false after `timeout_ms`.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000);

// Runs a tool to its end while this process keeps handling its own events; its standard output.
std::string run_tool(const QString& program, const QStringList& args);

class MeterSession : public testing::Test {
  protected:
    // The meter window and the hidden dialog over `store` as it stands, then shown, on screen
    // and painted once.
    void start();
    void TearDown() override;

    // What the X server says of the meter's window.
    std::string xprop(const char* property) const;
    QRect client_on_screen() const;  // xwininfo's absolute position and size
    QPoint frame_top_left() const;   // the client's position less the frame's extents
    // The client area as it is on the screen.
    QImage on_screen() const;
    QRgb screen_pixel(QPoint at) const { return on_screen().pixel(at); }
    // Waits until the screen shows `colour` at `at` in the meter's client area.
    bool screen_shows(QPoint at, QRgb colour) const;

    // A person's actions. `at` is in the coordinates of `widget`, its centre when not given.
    void click(QWidget* widget, int button = 1, std::optional<QPoint> at = std::nullopt);
    void xdotool(const QStringList& args) const;
    // One buffer of steady samples through the capture device, handled by the meter.
    void deliver(std::int16_t left, std::int16_t right);

    QString window_id() const { return QString::number(meter->winId()); }

    orvalis::MemoryStore store;
    orvalis::Settings settings;
    orvalis::testing::ScriptedWaveInput input;
    std::unique_ptr<TForm1> meter;
    std::unique_ptr<TForm2> dialog;
};

// The meter's colours as the screen holds them.
QRgb rgb(orvalis::Colour colour);

}  // namespace meter_test
