// SPDX-License-Identifier: GPL-3.0-or-later
#include "loudness_meter.h"

#include <ebur128.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace orvalis {
namespace {

// libebur128 reads the buffer's 16-bit little-endian samples as the machine's shorts.
static_assert(std::endian::native == std::endian::little);

// Without the integrated mode libebur128 keeps no list of blocks, so adding frames never
// allocates: everything is in the state made here.
constexpr int kMode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK;

// Below the measure's absolute gate, -70 LUFS, is silence: the filters' fading residue of a
// sound, or nothing at all.
constexpr double kQuietestLufs = -70;

std::optional<double> audible(int status, double lufs) {
    if (status != EBUR128_SUCCESS || !(lufs >= kQuietestLufs)) return std::nullopt;
    return lufs;
}

}  // namespace

struct LoudnessMeter::State {
    State() : ebur128(ebur128_init(kChannelsPerFrame, kFramesPerSecond, kMode)) {
        if (ebur128 == nullptr) throw std::bad_alloc();
    }
    ~State() { ebur128_destroy(&ebur128); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ebur128_state* ebur128;
    // The samples of a buffer that does not start on a sample boundary, copied for libebur128.
    std::array<short, std::size_t{kFramesPerBuffer} * kChannelsPerFrame> aligned{};
};

LoudnessMeter::LoudnessMeter() : state_(std::make_unique<State>()) {}

LoudnessMeter::~LoudnessMeter() = default;

TruePeaks LoudnessMeter::add(CaptureBuffer buffer) {
    const short* samples = nullptr;
    if (reinterpret_cast<std::uintptr_t>(buffer.data()) % alignof(short) == 0) {
        samples = reinterpret_cast<const short*>(buffer.data());  // the capture's own buffers
    } else {
        std::memcpy(state_->aligned.data(), buffer.data(), buffer.size());
        samples = state_->aligned.data();
    }
    ebur128_add_frames_short(state_->ebur128, samples, kFramesPerBuffer);
    TruePeaks peaks;
    ebur128_prev_true_peak(state_->ebur128, 0, &peaks.left);
    ebur128_prev_true_peak(state_->ebur128, 1, &peaks.right);
    return peaks;
}

std::optional<double> LoudnessMeter::momentary_lufs() const {
    double lufs = 0;
    const int status = ebur128_loudness_momentary(state_->ebur128, &lufs);
    return audible(status, lufs);
}

std::optional<double> LoudnessMeter::short_term_lufs() const {
    double lufs = 0;
    const int status = ebur128_loudness_shortterm(state_->ebur128, &lufs);
    return audible(status, lufs);
}

}  // namespace orvalis
