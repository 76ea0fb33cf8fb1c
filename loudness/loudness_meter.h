// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The true peak and the loudness of what is metered, buffer by buffer, as libebur128 measures
// them: the true peak of each buffer's L and R (4x oversampled), and the momentary (400 ms) and
// short-term (3 s) loudness of the last buffers. The measuring state is made once; a buffer
// allocates nothing.
#include <memory>
#include <optional>

#include "frame_analysis.h"

namespace orvalis {

class LoudnessMeter {
  public:
    // Throws std::bad_alloc when libebur128 cannot make its state.
    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // One buffer on; its true peaks.
    TruePeaks add(CaptureBuffer buffer);
    // In LUFS; nothing before the first buffer, or below -70 LUFS (silence).
    std::optional<double> momentary_lufs() const;
    std::optional<double> short_term_lufs() const;

  private:
    struct State;  // libebur128's, which has no name to declare here
    std::unique_ptr<State> state_;
};

}  // namespace orvalis
