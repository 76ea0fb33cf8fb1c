// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The true peak of each buffer's L and R: the peak of the samples' band-limited reconstruction,
// between the samples too, read within 0.1 dB for any sound below 20 kHz at the meter's 44.1 kHz.
// Three steps (true_peak.cpp tells their errors):
//   1. the point midway between each two samples, by a 40-tap interpolator made for 44.1 kHz
//      (flat to 20 kHz within 0.001 in amplitude, whatever lies between 20 and 22.05 kHz);
//   2. the points a quarter of a sample on either side of those, by an 8-tap one at twice the
//      rate, where 20 kHz is far below its half rate;
//   3. at each crest of those points, a quarter sample apart, the crest of the sine through its
//      three points: exact for a sine of any frequency, and within 0.01 dB for any crest below
//      20 kHz (a parabola would read up to 0.05 dB low).
#include <array>

#include "audio_format.h"
#include "frame_analysis.h"

namespace orvalis {

class TruePeakMeter {
  public:
    // The work goes four floats at a time, or eight where the processor has AVX2; both give
    // the same figures, and the tests check that they do.
    enum class Vectors { four, widest };
    explicit TruePeakMeter(Vectors vectors = Vectors::widest) : vectors_(vectors) {}

    // One buffer on: the largest magnitude among its samples and the reconstruction between
    // them, as a ratio to full scale. The reconstruction of the buffer's last kLatencyFrames
    // frames needs samples still to come, and is measured with the next buffer's.
    TruePeaks add(CaptureBuffer buffer);
    // Back to before the first buffer (another sound follows).
    void reset();

    // Frames of history each buffer needs of the one before.
    static constexpr int kHistoryFrames = 43;
    static constexpr int kLatencyFrames = 22;

    // The most a reading can stand above the samples' own peak, for any samples at all: the
    // interpolators' largest gain on the worst samples, times the crest's most over its three
    // points. A sound below 20 kHz never comes near it.
    static double most_over_sample_peak();

    // Midpoints each buffer makes: its gaps' and those step 2 reads either side.
    static constexpr int kMidpointFrames = kFramesPerBuffer + 4;

  private:
    Vectors vectors_;
    static constexpr std::size_t kFloatsInBuffer =
        std::size_t{kFramesPerBuffer} * kChannelsPerFrame;
    static constexpr std::size_t kFloats =
        std::size_t{kFramesPerBuffer + kHistoryFrames} * kChannelsPerFrame;
    // The buffer's samples as floats, L and R interleaved, after the last buffer's last ones.
    alignas(32) std::array<float, kFloats> samples_{};
    // Step 1's midpoints, in the same order: the point after each sample that step 2 reads.
    alignas(32) std::array<float, std::size_t{kMidpointFrames} * kChannelsPerFrame> midpoints_{};
    // Step 2's points, a quarter and three quarters into each gap of the buffer; the third
    // quarters one frame on, after the last buffer's last.
    alignas(32) std::array<float, kFloatsInBuffer> first_quarters_{};
    alignas(32) std::array<float, kFloatsInBuffer + kChannelsPerFrame> third_quarters_{};
};

}  // namespace orvalis
