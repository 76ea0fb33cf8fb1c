// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The loudness of what is metered, as ITU-R BS.1770-4 and EBU R128 define it and libebur128
// measures it: L and R through the K-weighting filter, their mean square over the last 400 ms
// (momentary) and the last 3 s (short-term), in LUFS. The 3 s of history are made once; a buffer
// allocates nothing.
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "frame_analysis.h"

namespace orvalis {

class LoudnessMeter {
  public:
    LoudnessMeter();

    void add(CaptureBuffer buffer);
    // In LUFS; nothing before the first buffer, or below -70 LUFS (silence). Until a window's
    // time has passed, the time before the first buffer counts as silence, as in libebur128.
    std::optional<double> momentary_lufs() const;
    std::optional<double> short_term_lufs() const;

    // The energies are kept in blocks of this many frames, which divides the buffer and both
    // windows, so the windows end at the last buffer's last frame and span exactly their time.
    static constexpr int kFramesPerBlock = 20;

    // What one filter stage keeps between buffers: its last two inputs and outputs, L and R
    // side by side.
    struct StageMemory {
        std::array<double, 2> in_1{}, in_2{}, out_1{}, out_2{};
    };

  private:
    std::optional<double> loudness_over(std::size_t blocks) const;

    std::array<StageMemory, 2> stages_;  // the high shelf, then the high-pass
    // The filtered L² + R² of each block of the last 3 s, a ring: next_ is the oldest.
    std::vector<double> block_energies_;
    std::size_t next_ = 0;
};

}  // namespace orvalis
