// SPDX-License-Identifier: GPL-3.0-or-later
#include "programme_meter.h"

#include <algorithm>
#include <cmath>

namespace orvalis {
namespace {

constexpr double kAbsoluteGateLufs = -70;
constexpr double kBlockGateLu = 10;       // BS.1770-4's relative gate
constexpr double kShortTermGateLu = 20;   // Tech 3342's relative gate
constexpr double kLowPercentile = 0.10;   // Tech 3342's range: from this percentile
constexpr double kHighPercentile = 0.95;  // to this one

double lufs_of(double mean_square) { return -0.691 + 10 * std::log10(mean_square); }

double bin_centre_lufs(int bin) { return kAbsoluteGateLufs + (bin + 0.5) * ProgrammeMeter::kBinLu; }

}  // namespace

ProgrammeMeter::Histogram::Histogram() : counts(kBins, 0), mean_squares(kBins, 0.0) {}

void ProgrammeMeter::Histogram::add(double mean_square) {
    const int bin = bin_of(lufs_of(mean_square));
    for (int j = bin + 1; j <= kBins; j += j & -j) {
        counts[static_cast<std::size_t>(j - 1)] += 1;
        mean_squares[static_cast<std::size_t>(j - 1)] += mean_square;
    }
    total_count += 1;
    total_mean_square += mean_square;
}

void ProgrammeMeter::Histogram::clear() {
    std::fill(counts.begin(), counts.end(), 0);
    std::fill(mean_squares.begin(), mean_squares.end(), 0.0);
    total_count = 0;
    total_mean_square = 0;
}

std::int64_t ProgrammeMeter::Histogram::count_from(int bin) const {
    std::int64_t below = 0;
    for (int j = bin; j > 0; j -= j & -j) below += counts[static_cast<std::size_t>(j - 1)];
    return total_count - below;
}

double ProgrammeMeter::Histogram::mean_squares_from(int bin) const {
    // The gate is well under the mean, so the part below it is the small one: the difference
    // loses nothing that matters.
    double below = 0;
    for (int j = bin; j > 0; j -= j & -j) below += mean_squares[static_cast<std::size_t>(j - 1)];
    return std::max(0.0, total_mean_square - below);
}

int ProgrammeMeter::Histogram::bin_of_rank(std::int64_t rank) const {
    // Down the tree: the longest run of bins from the first whose count is at most `rank`.
    int bins_before = 0;
    for (int step = kBins; step > 0; step /= 2) {
        const int next = bins_before + step;
        if (next <= kBins && counts[static_cast<std::size_t>(next - 1)] <= rank) {
            bins_before = next;
            rank -= counts[static_cast<std::size_t>(next - 1)];
        }
    }
    return std::min(bins_before, kBins - 1);
}

ProgrammeMeter::ProgrammeMeter() = default;

int ProgrammeMeter::bin_of(double lufs) {
    const double bin = std::floor((lufs - kAbsoluteGateLufs) / kBinLu);
    return static_cast<int>(std::clamp(bin, 0.0, double{kBins - 1}));
}

void ProgrammeMeter::add(const LoudnessMeter& loudness, const TruePeaks& true_peaks) {
    if (paused_) return;
    frames_measured_ += kFramesPerBuffer;
    frames_running_ += kFramesPerBuffer;
    if (!true_peaks_reach_back_) {
        max_true_peak_ = std::max({max_true_peak_, true_peaks.left, true_peaks.right});
    }
    true_peaks_reach_back_ = false;
    if (++buffers_to_step_ < kBuffersPerStep) return;
    buffers_to_step_ = 0;
    if (frames_running_ < kBlockFrames) return;
    const LoudnessMeter::Windows windows = loudness.windows();
    if (lufs_of(windows.momentary) >= kAbsoluteGateLufs) blocks_.add(windows.momentary);
    if (frames_running_ >= kShortTermFrames && lufs_of(windows.short_term) >= kAbsoluteGateLufs) {
        short_term_.add(windows.short_term);
    }
}

void ProgrammeMeter::pause() { paused_ = true; }

void ProgrammeMeter::resume() {
    if (!paused_) return;
    paused_ = false;
    frames_running_ = 0;
    buffers_to_step_ = 0;
    true_peaks_reach_back_ = true;
}

void ProgrammeMeter::reset() {
    blocks_.clear();
    short_term_.clear();
    max_true_peak_ = 0;
    frames_measured_ = 0;
    frames_running_ = 0;
    buffers_to_step_ = 0;
    true_peaks_reach_back_ = true;
}

int ProgrammeMeter::relative_gate_bin(const Histogram& histogram, double below_lu) {
    const double mean = histogram.total_mean_square / static_cast<double>(histogram.total_count);
    const double gate_lufs = lufs_of(mean) - below_lu;
    // The bins whose centre is over the gate pass it.
    const double bin = std::ceil((gate_lufs - kAbsoluteGateLufs) / kBinLu - 0.5);
    return static_cast<int>(std::clamp(bin, 0.0, double{kBins - 1}));
}

std::optional<double> ProgrammeMeter::integrated_lufs() const {
    if (blocks_.total_count == 0) return std::nullopt;
    const int gate = relative_gate_bin(blocks_, kBlockGateLu);
    const std::int64_t count = blocks_.count_from(gate);
    const double mean_squares = blocks_.mean_squares_from(gate);
    if (count == 0 || !(mean_squares > 0)) return std::nullopt;
    return lufs_of(mean_squares / static_cast<double>(count));
}

std::optional<double> ProgrammeMeter::range_lu() const {
    if (short_term_.total_count == 0) return std::nullopt;
    const int gate = relative_gate_bin(short_term_, kShortTermGateLu);
    const std::int64_t count = short_term_.count_from(gate);
    if (count == 0) return std::nullopt;
    const std::int64_t below = short_term_.total_count - count;
    // The nearest rank to each percentile among the values that pass the gate.
    const auto percentile = [&](double p) {
        const auto rank =
            static_cast<std::int64_t>(std::floor(p * static_cast<double>(count - 1) + 0.5));
        return bin_centre_lufs(short_term_.bin_of_rank(below + rank));
    };
    return percentile(kHighPercentile) - percentile(kLowPercentile);
}

ProgrammeFigures ProgrammeMeter::figures() const {
    ProgrammeFigures f;
    f.integrated_lufs = integrated_lufs();
    f.range_lu = range_lu();
    if (max_true_peak_ > 0) f.max_true_peak_dbtp = 20 * std::log10(max_true_peak_);
    f.frames_measured = frames_measured_;
    f.paused = paused_;
    return f;
}

}  // namespace orvalis
