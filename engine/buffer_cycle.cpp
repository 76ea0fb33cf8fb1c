// SPDX-License-Identifier: GPL-3.0-or-later
#include "buffer_cycle.h"

namespace orvalis {

MeterFrame process_buffer(CaptureBuffer buffer, const CycleOptions& options,
                          const ScaleTable& table, MeterState& state) {
    return state.advance(analyse(buffer, options.mid_side), table, options.meter);
}

}  // namespace orvalis
