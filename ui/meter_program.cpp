// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_program.h"

#include <QObject>
#include <utility>

#include "diagnostics.h"
#include "error_box.h"

namespace orvalis {

// The members are made in the order they are declared; the two steps between them run as
// each next member is made.
MeterProgram::MeterProgram(orvalis::SettingsStore& store, orvalis::WaveInput& input,
                           std::string decimal_separator, const BeforeCapture& before_capture,
                           const Sources& sources)
    : model(store, input, std::move(decimal_separator)),
      window(loaded(model)),
      dialog(capturing(model, window, before_capture, sources), window) {
    QObject::connect(&window, &MeterWindow::settings_requested, &dialog,
                     &SettingsDialog::open_settings);
}

MeterModel& MeterProgram::loaded(MeterModel& model) {
    if (const orvalis::StoreStatus status = model.load_settings(); !status.ok) {
        report_diagnostic("the settings were not read, the meter starts without them: " +
                          status.reason);
    }
    return model;
}

MeterModel& MeterProgram::capturing(MeterModel& model, MeterWindow& window,
                                    const BeforeCapture& before_capture, const Sources& sources) {
    if (before_capture) before_capture(window);
    model.set_source_choice(sources.choice);
    if (sources.for_this_run) model.set_source_for_this_run(*sources.for_this_run);
    // Connected before the opening, whose failure comes from inside it.
    QObject::connect(&model, &MeterModel::capture_error, &end_with_capture_error);
    model.open_capture();
    return model;
}

}  // namespace orvalis
