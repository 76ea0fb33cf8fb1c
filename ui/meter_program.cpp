// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_program.h"

#include <QObject>
#include <QString>
#include <optional>
#include <utility>

#include "diagnostics.h"
#include "error_box.h"

namespace orvalis {

MeterProgram::MeterProgram(SettingsStore& store, WaveInput& input, std::string decimal_separator,
                           const BeforeCapture& before_capture, const Sources& sources)
    : model_(store, input, std::move(decimal_separator)) {
    load_settings();
    window_.emplace(model_);  // its captions and topmost state follow the settings
    if (before_capture) before_capture(*window_);
    open_capture(sources);
    dialog_.emplace(model_, *window_);
    QObject::connect(&*window_, &MeterWindow::settings_requested, &*dialog_,
                     &SettingsDialog::open_settings);
}

void MeterProgram::load_settings() {
    if (const StoreStatus status = model_.load_settings(); !status.ok) {
        report_diagnostic("the settings were not read, the meter starts without them: " +
                          status.reason);
    }
}

void MeterProgram::open_capture(const Sources& sources) {
    model_.set_source_choice(sources.choice);
    if (sources.for_this_run) model_.set_source_for_this_run(*sources.for_this_run);
    // The opening's failure comes from inside open_capture: its box shows once the opening has
    // returned, before the window is shown.
    std::optional<QString> opening_failure;
    const QMetaObject::Connection during_opening =
        QObject::connect(&model_, &MeterModel::capture_error,
                         [&](const QString& message) { opening_failure = message; });
    model_.open_capture();
    QObject::disconnect(during_opening);
    if (opening_failure) end_with_capture_error(*opening_failure);
    // A later one comes from inside the capture's callback (a buffer handed back, the server
    // gone): the box, and the end, run from the event loop once that callback has returned.
    QObject::connect(&model_, &MeterModel::capture_error, &model_, &end_with_capture_error,
                     Qt::QueuedConnection);
}

}  // namespace orvalis
