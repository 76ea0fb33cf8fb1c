// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The true peak of each buffer's L and R: the peak of the signal between the samples too, found
// by 4x oversampling with the interpolator ITU-R BS.1770-4 suggests (49 taps, a Hanning-windowed
// sinc, one phase of 12 taps for each of the three new points between two samples), the same
// filter and the same figures as libebur128's true peak mode.
#include <array>

#include "audio_format.h"
#include "frame_analysis.h"

namespace orvalis {

class TruePeakMeter {
  public:
    // One buffer on: the largest magnitude among its samples and the points between them, as a
    // ratio to full scale. The first points of a buffer need the last samples of the one before,
    // which the meter keeps.
    TruePeaks add(CaptureBuffer buffer);
    // Back to before the first buffer (another sound follows).
    void reset() { samples_ = {}; }

    // Samples of history each point needs besides its own.
    static constexpr int kHistoryFrames = 11;

  private:
    // The buffer's samples as floats, L and R interleaved, after the last buffer's last ones.
    alignas(16) std::array<float, std::size_t{kFramesPerBuffer + kHistoryFrames} *
                                      kChannelsPerFrame> samples_{};
};

}  // namespace orvalis
