#include "buffer_cycle.h"

#include <utility>

namespace orvalis {

CycleResult process_buffer(CaptureBuffer buffer, std::string_view cal_text,
                           std::string_view decay_text, bool Msix, bool PeakHold, bool boost,
                           const ScaleTable& table, MeterState& state,
                           std::string_view decimal_separator) {
    Calibration cal = calibrate(cal_text, decimal_separator);
    const Analysis analysis = analyse(buffer, Msix);
    UpdateResult update = state.update(analysis.peaks, analysis.overload, table, cal.divisor, boost,
                                       decay_text, PeakHold);
    CycleResult result;
    result.frame = update.frame;
    result.lamp = update.frame.lamp;
    result.cal_ok = cal.ok;
    if (cal.ok) result.headroom = std::move(cal.headroom);
    result.decay_ok = update.decay_ok;
    return result;
}

}  // namespace orvalis
