// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every measure of the captured sound, fed each buffer in the order they build on one another:
// the true peaks and the loudness windows first, then the programme from what they found.
#include "frame_analysis.h"
#include "loudness_meter.h"
#include "programme_meter.h"
#include "true_peak.h"

namespace orvalis {

struct Measures {
    TruePeakMeter true_peak;
    LoudnessMeter loudness;
    ProgrammeMeter programme;

    // One buffer on; its true peaks, for the lamp and the held figures.
    TruePeaks add(CaptureBuffer buffer) {
        const TruePeaks peaks = true_peak.add(buffer);
        loudness.add(buffer);
        programme.add(loudness, peaks);
        return peaks;
    }

    // Another sound follows: nothing measured of this one carries over. A paused programme
    // stays paused.
    void start_again() {
        true_peak.reset();
        loudness.reset();
        programme.reset();
    }
};

}  // namespace orvalis
