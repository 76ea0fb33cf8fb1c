// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The meter as the program starts it, in this order: the settings loaded into the model (a
// store that cannot be read is reported on stderr), the meter window, the capture device opened,
// then the hidden settings dialog, which the window's right click opens. The caller shows the
// window. A failure of the capture device, at the opening or later, shows its box and ends the
// program: at the opening before the window is shown, later from the event loop, once the capture
// callback that reported it has returned.
#include <functional>
#include <optional>
#include <string>

#include "meter_model.h"
#include "meter_window.h"
#include "settings_dialog.h"
#include "settings_store.h"
#include "wave_input.h"

namespace orvalis {

// What is metered, set on the model before the capture device opens: the device's switch
// (none: the source never changes) and a source given for this run only.
struct MeterSources {
    SourceChoice* choice = nullptr;
    std::optional<std::string> for_this_run;
};

class MeterProgram {
  public:
    // Runs on the window before the capture device opens, for what must be set before the
    // first buffer is drawn.
    using BeforeCapture = std::function<void(MeterWindow&)>;

    using Sources = MeterSources;

    // The start-up, in the order above; `store`, `input` and a choice must outlive the program;
    // `decimal_separator` is the locale's.
    MeterProgram(SettingsStore& store, WaveInput& input, std::string decimal_separator,
                 const BeforeCapture& before_capture = {}, const Sources& sources = {});

    MeterModel& model() { return model_; }
    MeterWindow& window() { return *window_; }
    SettingsDialog& dialog() { return *dialog_; }

  private:
    void load_settings();
    void open_capture(const Sources& sources);

    MeterModel model_;
    // Made by the start-up's steps, and gone in the reverse order, the dialog first.
    std::optional<MeterWindow> window_;
    std::optional<SettingsDialog> dialog_;
};

}  // namespace orvalis
