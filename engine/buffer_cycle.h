// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one operation per captured buffer: live texts and a filled buffer in, the next frame and
// the dialog's feedback out.
#include <optional>
#include <string>
#include <string_view>

#include "frame_analysis.h"
#include "meter_state.h"
#include "scale.h"

namespace orvalis {

struct CycleResult {
    MeterFrame frame;
    LampCommand lamp = LampCommand::none;
    bool cal_ok = false;
    std::optional<std::string> headroom;  // present only when cal_ok
    bool decay_ok = false;
};

// The cycle with both live texts converted at this buffer.
CycleResult process_buffer(CaptureBuffer buffer, std::string_view cal_text,
                           std::string_view decay_text, bool ms_minus_6db, bool peak_hold,
                           bool boost, const ScaleTable& table, MeterState& state,
                           std::string_view decimal_separator);

// The same cycle over texts converted when they last changed: the same result, buffer for
// buffer, as converting them here.
CycleResult process_buffer(CaptureBuffer buffer, const Calibration& calibration, Decay decay,
                           bool ms_minus_6db, bool peak_hold, bool boost, const ScaleTable& table,
                           MeterState& state);

}  // namespace orvalis
