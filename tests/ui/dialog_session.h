// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings dialog as a person meets it: the meter window and the dialog made the way the
// program makes them, from a real settings file in a fresh $XDG_CONFIG_HOME, buffers fed
// through the scripted capture device,
// and the mouse and keyboard driven through the X server with xdotool.
//
// The dialog is modal: a right click on the meter does not come back until it has closed. So
// what a test does while it is open is handed over first, and runs inside the dialog's own
// event loop as soon as the dialog is on screen:
//
//   with_dialog([&] {
//       type_into(dialog->calibration_box(), "-20");
//       close_box(dialog);
//   });
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meter_model.h"
#include "meter_program.h"
#include "meter_window.h"
#include "scripted_source_choice.h"
#include "scripted_wave_input.h"
#include "settings.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "wait.h"

namespace orvalis {

namespace dialog_test {

using orvalis::testing::wait_until;

class DialogSession : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The settings file, written before start(): the key's section with these value lines,
    // e.g. R"("cal"=" -12")" or R"("amber"=dword:00000001)".
    void seed(const std::vector<std::string>& lines);
    std::filesystem::path hive_file() const;
    std::string hive_text() const;
    std::optional<std::string> stored_string(std::string_view name) const;
    std::optional<std::uint32_t> stored_dword(std::string_view name) const;

    // Program start: the store (the hive file unless one is given), the model and its
    // settings, the meter window, the capture, the hidden dialog; the meter shown and on screen.
    void start(orvalis::SettingsStore* store = nullptr);
    // Both windows closed and made again from the file, as at the next start of the program.
    void restart();

    // A person's actions.
    // Right click on the meter; `while_open` runs once the dialog is on screen and must close
    // it (OK or the close box). Returns when the dialog has closed and the click is handled.
    void with_dialog(const std::function<void()>& while_open);
    // Runs `action` once, the first time `window` is the active modal window on screen; for the
    // windows the dialog opens in its turn (the colour chooser, a message box).
    void when_shown(QWidget* window, std::function<void()> action);
    // The same for a window found only once it is there (a message box).
    void when_shown(std::function<QWidget*()> find, std::function<void()> action);
    void click(QWidget* widget, std::optional<QPoint> at = std::nullopt);
    void type_into(QLineEdit* box, const QString& text);
    void close_box(QWidget* window);  // the window manager's close, as from the title bar
    void press_ok();
    // Minimise and restore the meter: the window system asks it to repaint.
    void uncover_meter();

    // xdotool with `args`, its standard output.
    QString xdotool(const QStringList& args);

    // One buffer of steady samples through the capture device, handled by the meter.
    void deliver(std::int16_t left, std::int16_t right);
    int level(orvalis::Channel channel) const { return model->meter_state().level[channel]; }

    orvalis::Settings& settings() { return model->settings(); }

    std::unique_ptr<orvalis::SettingsStore> hive_store;
    std::unique_ptr<orvalis::testing::ScriptedWaveInput> input;
    // The device's source switch, and a source given for the run (--source) before start().
    orvalis::testing::ScriptedSourceChoice sources;
    std::optional<std::string> source_for_this_run;
    std::unique_ptr<MeterProgram> program;
    // The program's parts while it runs.
    MeterModel* model = nullptr;
    MeterWindow* meter = nullptr;
    SettingsDialog* dialog = nullptr;

  private:
    void stop();

    std::unique_ptr<QObject> watchers_;  // the timers of when_shown, gone with the session
    std::filesystem::path root_;
    std::optional<std::string> old_config_home_;
    orvalis::SettingsStore* store_ = nullptr;
};

}  // namespace dialog_test

}  // namespace orvalis
