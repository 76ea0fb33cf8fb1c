// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The loudness of what is metered, as ITU-R BS.1770-4 and EBU R128 define it and libebur128
// measures it: L and R through the K-weighting filter, their mean square over the last 400 ms
// (momentary) and the last 3 s (short-term), in LUFS. The 3 s of history are made once; a buffer
// allocates nothing. Its windows' mean squares feed the programme's measures (ProgrammeMeter).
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
    // Back to before the first buffer: empty windows and filters (another sound follows).
    void reset();

    // In LUFS, over kQuietestShownLufs; nothing before the first buffer, over digital silence
    // or at that and below. Until a window's time has passed, the time before the first
    // buffer counts as silence, as in libebur128.
    std::optional<double> momentary_lufs() const;
    std::optional<double> short_term_lufs() const;

    // The mean square of the K-weighted L plus that of R over each window ending at the last
    // buffer's end: the "z" of BS.1770 whose loudness is -0.691 + 10 log10(z). 0 for silence.
    struct Windows {
        double momentary = 0;   // the last 400 ms
        double short_term = 0;  // the last 3 s
    };
    Windows windows() const;

    // The loudness shown must be over this: from it down a figure rounds to -100.0, a fourth
    // digit.
    static constexpr double kQuietestShownLufs = -99.95;

    // The energies are kept in blocks of this many frames, which divides the buffer and both
    // windows, so the windows end at the last buffer's last frame and span exactly their time.
    static constexpr int kFramesPerBlock = 20;

    // What one filter stage keeps between buffers: its last two inputs and outputs, L and R
    // side by side.
    struct StageMemory {
        std::array<double, 2> in_1{}, in_2{}, out_1{}, out_2{};
    };

  private:
    double energy_over(std::size_t blocks) const;

    std::array<StageMemory, 2> stages_;  // the high shelf, then the high-pass
    // The filtered L² + R² of each block of the last 3 s, a ring: next_block_ is the oldest.
    std::vector<double> block_energies_;
    std::size_t next_block_ = 0;
    // The same summed by buffer, the last 3 s and one more, a ring: next_buffer_ is the
    // oldest. A window is whole buffers and a few blocks, so a reading sums some 140 numbers.
    std::vector<double> buffer_energies_;
    std::size_t next_buffer_ = 0;
};

// The loudness of a mean square as BS.1770 gives it, -0.691 + 10 log10(z), in LUFS, as the
// meter shows it: nothing for digital silence or at LoudnessMeter::kQuietestShownLufs or below.
std::optional<double> loudness_lufs(double mean_square);

}  // namespace orvalis
