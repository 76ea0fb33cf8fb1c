// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_program.h"

#include <QObject>
#include <utility>

#include "diagnostics.h"
#include "error_box.h"

namespace orvalis {

MeterProgram::MeterProgram(orvalis::SettingsStore& store, orvalis::WaveInput& input,
                           std::string decimal_separator, const BeforeCapture& before_capture,
                           const Sources& sources)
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
    if (const orvalis::StoreStatus status = model_.load_settings(); !status.ok) {
        report_diagnostic("the settings were not read, the meter starts without them: " +
                          status.reason);
    }
}

void MeterProgram::open_capture(const Sources& sources) {
    model_.set_source_choice(sources.choice);
    if (sources.for_this_run) model_.set_source_for_this_run(*sources.for_this_run);
    // Connected before the opening, whose failure comes from inside it.
    QObject::connect(&model_, &MeterModel::capture_error, &end_with_capture_error);
    model_.open_capture();
}

}  // namespace orvalis
