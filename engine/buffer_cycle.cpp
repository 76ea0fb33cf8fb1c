// SPDX-License-Identifier: GPL-3.0-or-later
#include "buffer_cycle.h"

namespace orvalis {

MeterFrame process_buffer(CaptureBuffer buffer, const CycleOptions& options,
                          const ScaleTable& table, MeterState& state) {
    Analysis analysis = analyse(buffer, options.mid_side);
    if (options.lamp_true_peaks) analysis.overload = true_peak_overload(*options.lamp_true_peaks);
    return state.advance(analysis, table, options.meter);
}

}  // namespace orvalis
