// SPDX-License-Identifier: GPL-3.0-or-later
#include "buffer_cycle.h"

namespace orvalis {

CycleResult process_buffer(CaptureBuffer buffer, std::string_view cal_text,
                           std::string_view decay_text, bool ms_minus_6db, bool peak_hold,
                           bool boost, const ScaleTable& table, MeterState& state,
                           std::string_view decimal_separator) {
    return process_buffer(buffer, calibrate(cal_text, decimal_separator), convert_decay(decay_text),
                          ms_minus_6db, peak_hold, boost, table, state);
}

CycleResult process_buffer(CaptureBuffer buffer, const Calibration& calibration, Decay decay,
                           bool ms_minus_6db, bool peak_hold, bool boost, const ScaleTable& table,
                           MeterState& state) {
    const Analysis analysis = analyse(buffer, ms_minus_6db);
    const UpdateResult update = state.update(analysis.peaks, analysis.overload, table,
                                             calibration.divisor, boost, decay, peak_hold);
    CycleResult result;
    result.frame = update.frame;
    result.lamp = update.frame.lamp;
    result.cal_ok = calibration.ok;
    if (calibration.ok) result.headroom = calibration.headroom;
    result.decay_ok = update.decay_ok;
    return result;
}

}  // namespace orvalis
