// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The measures of a whole programme, since the start or the last reset: the integrated loudness
// (ITU-R BS.1770-4: 400 ms blocks, a new one every 100 ms, gated at -70 LUFS and 10 LU under the
// blocks' mean), the loudness range (EBU Tech 3342: the short-term loudness every 100 ms, gated
// at -70 LUFS and 20 LU under their mean, from its 10th to its 95th percentile), the highest true
// peak, and the time measured. It is fed what the loudness and true-peak meters measured of each
// buffer, so nothing is filtered twice. The blocks are counted in histograms of fixed size made
// once: any length of programme takes the same memory, and a buffer allocates nothing.
#include <cstdint>
#include <optional>
#include <vector>

#include "audio_format.h"
#include "frame_analysis.h"
#include "loudness_meter.h"

namespace orvalis {

struct ProgrammeFigures {
    std::optional<double> integrated_lufs;     // nothing until a block is over -70 LUFS
    std::optional<double> range_lu;            // nothing until a 3 s value is over -70 LUFS
    std::optional<double> max_true_peak_dbtp;  // L and R; nothing until a buffer is not silent
    std::int64_t frames_measured = 0;          // at the meter's rate, pauses left out
    bool paused = false;
};

class ProgrammeMeter {
  public:
    ProgrammeMeter();

    // One more buffer: `loudness` has just taken it and `true_peaks` are its true peaks. Nothing
    // is added while paused.
    void add(const LoudnessMeter& loudness, const TruePeaks& true_peaks);

    // While paused the figures hold and the time stops. A block (or 3 s value) counts only when
    // all its time was measured: the first after a start, reset or resume comes 400 ms (3 s) on.
    // The true peaks of the first buffer after a reset or resume are left out: their reading
    // reaches back half a millisecond, into what was not to be measured.
    void pause();
    void resume();
    bool paused() const { return paused_; }
    // Back to the start: no figures, no time; paused or not as before.
    void reset();

    ProgrammeFigures figures() const;

    // A step every this many buffers, 4400 frames: 10.02 steps a second, the 400 ms blocks
    // overlapping by 75.06 %. Every block and 3 s value then ends at a buffer's end, where the
    // loudness meter's windows are read.
    static constexpr int kBuffersPerStep = 4;
    static constexpr std::int64_t kBlockFrames = kFramesPerSecond * 400 / 1000;
    static constexpr std::int64_t kShortTermFrames = kFramesPerSecond * 3;

    // The histograms' bins: this wide in LU, from -70 LUFS up, the last taking all above.
    static constexpr double kBinLu = 0.01;
    static constexpr int kBins = 8192;  // to +11.9 LUFS, over any 16-bit signal's loudness

  private:
    // Loudness values counted by bin, with their mean squares summed too, in Fenwick trees:
    // a value is added and the sum of the bins above any one found in log2(kBins) steps.
    struct Histogram {
        Histogram();
        void add(double mean_square);
        void clear();
        // Of the values at least this loud: their count, and their mean squares' sum.
        std::int64_t count_from(int bin) const;
        double mean_squares_from(int bin) const;
        // The bin of the value with this rank from the quietest (0 first), of all counted.
        int bin_of_rank(std::int64_t rank) const;

        std::vector<std::int64_t> counts;  // Fenwick tree
        std::vector<double> mean_squares;  // Fenwick tree
        std::int64_t total_count = 0;
        double total_mean_square = 0;
    };

    static int bin_of(double lufs);
    // The bin of the gate `below_lu` under the power mean of the histogram's values; the
    // values in it and above pass the gate.
    static int relative_gate_bin(const Histogram& histogram, double below_lu);
    std::optional<double> integrated_lufs() const;
    std::optional<double> range_lu() const;

    Histogram blocks_;          // the 400 ms blocks over -70 LUFS
    Histogram short_term_;      // the 3 s values over -70 LUFS
    double max_true_peak_ = 0;  // ratio to full scale, L and R
    std::int64_t frames_measured_ = 0;
    std::int64_t frames_running_ = 0;     // since the last start, reset or resume
    int buffers_to_step_ = 0;             // buffers since the last step
    bool true_peaks_reach_back_ = false;  // into a pause or before a reset
    bool paused_ = false;
};

}  // namespace orvalis
