// SPDX-License-Identifier: GPL-3.0-or-later
// Any sequence of buffers, with pauses and resets among them, through every measure as the
// model feeds them: nothing crashes or turns NaN, the true peak stays between the samples'
// peak and the most the interpolation can add to it (and is the same worked four floats at a
// time), and every loudness figure is finite and in range, or absent.
//
// The input is a script of steps: a byte, then up to one buffer of samples, repeated to fill
// the buffer. The byte's low five bits are how many times more the buffer comes; bit 5 turns
// the pause over before it, bit 6 resets the programme, bit 7 starts every measure again.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "fuzz_check.h"
#include "measures.h"

using orvalis::fuzz::require;

namespace {

// The largest magnitude of each channel's samples, as a ratio to full scale.
std::array<double, 2> sample_peaks(const std::array<std::uint8_t, orvalis::kBufferBytes>& bytes) {
    std::array<double, 2> peaks{};
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::int16_t word = 0;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        double& peak = peaks[i / 2 % 2];
        peak = std::max(peak, std::abs(int{word}) / 32768.0);
    }
    return peaks;
}

void require_loudness(const std::optional<double>& lufs, const char* property) {
    if (lufs) require(std::isfinite(*lufs) && *lufs >= -100 && *lufs <= 12, property);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvalis::Measures measures;
    orvalis::TruePeakMeter four_at_a_time(orvalis::TruePeakMeter::Vectors::four);
    std::array<double, 2> peaks_before{};
    std::int64_t frames = 0;
    bool paused = false;
    const double most_over = orvalis::TruePeakMeter::most_over_sample_peak();
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t step = data[at++];
        const std::size_t length = std::min(size - at, orvalis::kBufferBytes);
        std::array<std::uint8_t, orvalis::kBufferBytes> bytes{};
        for (std::size_t i = 0; length > 0 && i < bytes.size(); ++i) {
            bytes[i] = data[at + i % length];
        }
        at += length;
        if ((step & 0x20) != 0) {
            paused = !paused;
            if (paused) {
                measures.programme.pause();
            } else {
                measures.programme.resume();
            }
        }
        if ((step & 0x40) != 0) {
            measures.programme.reset();
            frames = 0;
        }
        if ((step & 0x80) != 0) {
            measures.start_again();
            four_at_a_time.reset();
            frames = 0;
            peaks_before = {};
        }
        const std::array<double, 2> sample = sample_peaks(bytes);
        for (int n = 0; n <= (step & 0x1F); ++n) {
            const orvalis::TruePeaks peaks = measures.add(orvalis::CaptureBuffer(bytes));
            const orvalis::TruePeaks portable = four_at_a_time.add(orvalis::CaptureBuffer(bytes));
            require(peaks.left == portable.left && peaks.right == portable.right,
                    "the true peak is the same worked four floats at a time");
            if (!paused) frames += orvalis::kFramesPerBuffer;
            for (std::size_t c = 0; c < 2; ++c) {
                const double peak = c == 0 ? peaks.left : peaks.right;
                require(std::isfinite(peak), "the true peak is a number");
                require(peak >= sample[c], "the true peak is at least the samples' peak");
                // The reading reaches back into the buffer before.
                require(peak <= std::max(sample[c], peaks_before[c]) * most_over * (1 + 1e-6),
                        "the true peak is within the interpolation's most over the samples");
            }
            peaks_before = sample;
            require_loudness(measures.loudness.momentary_lufs(), "momentary loudness in range");
            require_loudness(measures.loudness.short_term_lufs(), "short-term loudness in range");
            const orvalis::ProgrammeFigures figures = measures.programme.figures();
            require_loudness(figures.integrated_lufs, "integrated loudness in range");
            if (figures.integrated_lufs) {
                require(*figures.integrated_lufs >= -70, "integrated loudness over the gate");
            }
            if (figures.range_lu) {
                require(std::isfinite(*figures.range_lu) && *figures.range_lu >= 0 &&
                            *figures.range_lu <= 82,
                        "loudness range in range");
            }
            if (figures.max_true_peak_dbtp) {
                require(std::isfinite(*figures.max_true_peak_dbtp) &&
                            *figures.max_true_peak_dbtp <= 20 * std::log10(most_over) + 1e-6,
                        "highest true peak in range");
            }
            require(figures.frames_measured == frames, "the time measured counts the running");
            require(figures.paused == paused, "paused as told");
        }
    }
    return 0;
}
