// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one operation per captured buffer: a filled buffer and the meter's options in, the next
// frame out. The live texts are converted by the caller when they change (calibrate,
// convert_decay), not here at every buffer.
#include <optional>

#include "frame_analysis.h"
#include "meter_state.h"
#include "scale.h"

namespace orvalis {

// Everything a buffer is metered with besides its samples.
struct CycleOptions {
    MidSideScale mid_side = MidSideScale::minus_3db;
    MeterOptions meter;
    // Set: the lamp reads these true peaks of the buffer instead of its sample peaks; the bars
    // and markers stay sample peaks either way.
    std::optional<TruePeaks> lamp_true_peaks;
};

MeterFrame process_buffer(CaptureBuffer buffer, const CycleOptions& options,
                          const ScaleTable& table, MeterState& state);

}  // namespace orvalis
