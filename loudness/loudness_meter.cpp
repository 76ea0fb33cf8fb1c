// SPDX-License-Identifier: GPL-3.0-or-later
#include "loudness_meter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "audio_format.h"

namespace orvalis {
namespace {

// The capture's samples are 16-bit little-endian: the machine's own shorts here.
static_assert(std::endian::native == std::endian::little);

// L and R side by side: the compiler's vector type, one SSE or NEON register.
typedef double Pair __attribute__((vector_size(16)));

constexpr std::size_t kBlocksPerBuffer = kFramesPerBuffer / LoudnessMeter::kFramesPerBlock;
constexpr std::size_t kMomentaryFrames = kFramesPerSecond * 400 / 1000;
constexpr std::size_t kShortTermFrames = kFramesPerSecond * 3;
constexpr std::size_t kMomentaryBlocks = kMomentaryFrames / LoudnessMeter::kFramesPerBlock;
constexpr std::size_t kShortTermBlocks = kShortTermFrames / LoudnessMeter::kFramesPerBlock;
static_assert(kFramesPerBuffer % LoudnessMeter::kFramesPerBlock == 0);
static_assert(kMomentaryFrames % LoudnessMeter::kFramesPerBlock == 0);
static_assert(kShortTermFrames % LoudnessMeter::kFramesPerBlock == 0);
// The whole buffers in the longest window: the buffer ring's length.
constexpr std::size_t kShortTermBuffers = kShortTermBlocks / kBlocksPerBuffer;

// Filter memory this small is the fading residue of a sound long gone: cleared, it never
// becomes subnormal, which costs the processor many times a normal number.
constexpr double kResidue = 1e-20;

// One second-order stage: y = b0 x + b1 x[-1] + b2 x[-2] - a1 y[-1] - a2 y[-2].
struct Stage {
    double b0, b1, b2, a1, a2;
};

// The K-weighting filter at the meter's rate, from the analogue prototypes' parameters the way
// libebur128 derives it: a high shelf of about +4 dB above 1.7 kHz (the head), then a high-pass
// at 38 Hz.
struct KWeighting {
    Stage shelf, high_pass;
};

// The bilinear transform's letters: `warp` is its K = tan(pi f0 / rate), the prototype's
// frequency warped to the meter's rate; the shelf's `high_gain` and `band_gain` are its Vh (the
// gain above the shelf, as a ratio) and Vb (the gain of its middle term).
KWeighting make_k_weighting() {
    const double rate = kFramesPerSecond;
    KWeighting weighting{};
    {
        const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
        const double warp = std::tan(std::numbers::pi * f0 / rate);
        const double high_gain = std::pow(10.0, gain_db / 20.0);
        const double band_gain = std::pow(high_gain, 0.4996667741545416);
        const double a0 = 1.0 + warp / q + warp * warp;
        weighting.shelf = {.b0 = (high_gain + band_gain * warp / q + warp * warp) / a0,
                           .b1 = 2.0 * (warp * warp - high_gain) / a0,
                           .b2 = (high_gain - band_gain * warp / q + warp * warp) / a0,
                           .a1 = 2.0 * (warp * warp - 1.0) / a0,
                           .a2 = (1.0 - warp / q + warp * warp) / a0};
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double warp = std::tan(std::numbers::pi * f0 / rate);
        const double a0 = 1.0 + warp / q + warp * warp;
        weighting.high_pass = {.b0 = 1.0,
                               .b1 = -2.0,
                               .b2 = 1.0,
                               .a1 = 2.0 * (warp * warp - 1.0) / a0,
                               .a2 = (1.0 - warp / q + warp * warp) / a0};
    }
    return weighting;
}

const KWeighting kKWeighting = make_k_weighting();

Pair load(const std::array<double, 2>& pair) { return Pair{pair[0], pair[1]}; }

std::array<double, 2> residue_cleared(Pair v) {
    std::array<double, 2> out{};
    for (std::size_t c = 0; c < out.size(); ++c) out[c] = std::fabs(v[c]) < kResidue ? 0.0 : v[c];
    return out;
}

// A stage's memory in registers while a buffer runs through it.
struct StageRun {
    explicit StageRun(const LoudnessMeter::StageMemory& memory)
        : in_1(load(memory.in_1)),
          in_2(load(memory.in_2)),
          out_1(load(memory.out_1)),
          out_2(load(memory.out_2)) {}

    LoudnessMeter::StageMemory kept() const {
        return {.in_1 = residue_cleared(in_1),
                .in_2 = residue_cleared(in_2),
                .out_1 = residue_cleared(out_1),
                .out_2 = residue_cleared(out_2)};
    }

    // The part without the last output first, so each sample waits on one multiply-subtract.
    Pair step(const Stage& s, Pair in) {
        const Pair early = s.b0 * in + s.b1 * in_1 + s.b2 * in_2 - s.a2 * out_2;
        const Pair out = early - s.a1 * out_1;
        in_2 = in_1;
        in_1 = in;
        out_2 = out_1;
        out_1 = out;
        return out;
    }

    Pair in_1, in_2, out_1, out_2;
};

}  // namespace

LoudnessMeter::LoudnessMeter()
    : block_energies_(kShortTermBlocks, 0.0), buffer_energies_(kShortTermBuffers, 0.0) {}

void LoudnessMeter::reset() {
    stages_ = {};
    std::fill(block_energies_.begin(), block_energies_.end(), 0.0);
    std::fill(buffer_energies_.begin(), buffer_energies_.end(), 0.0);
    next_block_ = 0;
    next_buffer_ = 0;
}

void LoudnessMeter::add(CaptureBuffer buffer) {
    std::array<std::int16_t, std::size_t{kFramesPerBuffer} * kChannelsPerFrame> words;
    static_assert(sizeof words == kBufferBytes);
    std::memcpy(words.data(), buffer.data(), sizeof words);

    StageRun shelf(stages_[0]), high_pass(stages_[1]);
    const std::int16_t* sample = words.data();
    double buffer_energy = 0;
    for (std::size_t block = 0; block < kBlocksPerBuffer; ++block) {
        Pair energy{};
        for (int f = 0; f < kFramesPerBlock; ++f, sample += kChannelsPerFrame) {
            const Pair in = Pair{static_cast<double>(sample[0]), static_cast<double>(sample[1])} *
                            (1.0 / 32768);
            const Pair weighted =
                high_pass.step(kKWeighting.high_pass, shelf.step(kKWeighting.shelf, in));
            energy += weighted * weighted;
        }
        block_energies_[next_block_] = energy[0] + energy[1];
        buffer_energy += energy[0] + energy[1];
        next_block_ = next_block_ + 1 == block_energies_.size() ? 0 : next_block_ + 1;
    }
    buffer_energies_[next_buffer_] = buffer_energy;
    next_buffer_ = next_buffer_ + 1 == buffer_energies_.size() ? 0 : next_buffer_ + 1;
    stages_ = {shelf.kept(), high_pass.kept()};
}

double LoudnessMeter::energy_over(std::size_t blocks) const {
    // The window's whole buffers from the buffer ring, then its oldest few blocks from the
    // block ring, just before those buffers' blocks.
    const std::size_t buffers = blocks / kBlocksPerBuffer;
    double energy = 0;
    for (std::size_t i = 1; i <= buffers; ++i) {
        const std::size_t n = buffer_energies_.size();
        energy += buffer_energies_[(next_buffer_ + n - i) % n];
    }
    const std::size_t n = block_energies_.size();
    const std::size_t newest_edge = (next_block_ + n - buffers * kBlocksPerBuffer) % n;
    for (std::size_t i = 1; i <= blocks - buffers * kBlocksPerBuffer; ++i) {
        energy += block_energies_[(newest_edge + n - i) % n];
    }
    return energy;
}

LoudnessMeter::Windows LoudnessMeter::windows() const {
    return {.momentary = energy_over(kMomentaryBlocks) / kMomentaryFrames,
            .short_term = energy_over(kShortTermBlocks) / kShortTermFrames};
}

std::optional<double> loudness_lufs(double mean_square) {
    if (!(mean_square > 0)) return std::nullopt;
    const double lufs = 10 * std::log10(mean_square) - 0.691;
    if (!(lufs > LoudnessMeter::kQuietestShownLufs)) return std::nullopt;
    return lufs;
}

std::optional<double> LoudnessMeter::momentary_lufs() const {
    return loudness_lufs(windows().momentary);
}

std::optional<double> LoudnessMeter::short_term_lufs() const {
    return loudness_lufs(windows().short_term);
}

}  // namespace orvalis
