// SPDX-License-Identifier: GPL-3.0-or-later
// Any buffer, in both modes: every path of the analysis agrees with the frame-by-frame
// reference, the peaks stay within their ranges, and a run of buffer cycles keeps every Level
// within 0 to 255 and the bars within 1 to 255.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "buffer_cycle.h"
#include "frame_analysis_detail.h"
#include "fuzz_check.h"
#include "test_buffer.h"

using orvalis::fuzz::require;

// Turns one input into an options byte and a capture buffer, then tests that buffer in two stages.
// First the analysis runs in each mid-side scale and is compared with the reference, as are the
// portable and AVX2 reductions that feed analysis_from_maxima. Then four meter cycles process the
// same buffer with changing calibration and decay texts, sharing one scale table and one
// MeterState, so a cycle starts from what the one before it left.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // One byte serves several choices: bits 0, 1 and 2 switch the scale, peak hold and side boost,
    // while the same byte sets where both text lists start. With 13, bits 0 and 2 are set,
    // calibration starts at index 5 ("0") and decay at index 1 (the empty text).
    const std::uint8_t flags = data[0];
    std::array<std::uint8_t, orvalis::kBufferBytes> bytes{};
    // The early return keeps size - 1 from wrapping. A short input leaves the rest of the buffer
    // zero, and bytes beyond the buffer are ignored.
    std::memcpy(bytes.data(), data + 1, std::min(size - 1, bytes.size()));
    const orvalis::CaptureBuffer buffer(bytes);

    for (const orvalis::MidSideScale mid_side : orvalis::testing::kBothScales) {
        const bool halved = mid_side == orvalis::MidSideScale::minus_6db;
        const orvalis::Analysis expected = orvalis::testing::reference_analyse(buffer, mid_side);
        const orvalis::Analysis got = orvalis::analyse(buffer, mid_side);
        require(got.peaks == expected.peaks && got.overload == expected.overload,
                "analyse matches the reference");
        const auto portable = orvalis::detail::analysis_from_maxima(
            orvalis::detail::reduce_portable(buffer), mid_side);
        require(portable.peaks == expected.peaks, "portable path matches the reference");
        // The AVX2 reduction may run only where the processor has it; elsewhere this comparison is
        // skipped.
        if (orvalis::detail::avx2_available()) {
            const auto avx2 = orvalis::detail::analysis_from_maxima(
                orvalis::detail::reduce_avx2(buffer), mid_side);
            require(avx2.peaks == expected.peaks, "AVX2 path matches the reference");
        }
        const orvalis::FramePeaks& p = got.peaks;
        // The limit is 32768, not 32767, because the lowest 16-bit sample, -32768, has that
        // magnitude.
        require(p.peakL >= 0 && p.peakL <= 32768 && p.peakR >= 0 && p.peakR <= 32768,
                "input peaks within 0 to 32768");
        // The halved limits differ by one: two samples of -32768 sum to 65536 in size, half of
        // which is 32768, while the widest difference is 65535, whose half is 32767 without its
        // fraction.
        require(p.peakM >= 0 && p.peakM <= (halved ? 32768 : 46400), "middle peak within range");
        require(p.peakS >= 0 && p.peakS <= (halved ? 32767 : 46478), "side peak within range");
    }

    static constexpr std::string_view kCalibrations[] = {" -12",   "x", "-32", "1E300",
                                                         "-1E300", "0", "-20", "155"};
    static constexpr std::string_view kDecays[] = {"2", "", "-3", "$80000000", "2147483647", "0"};
    orvalis::ScaleTable table;
    orvalis::fill_scale_table(table);
    orvalis::MeterState state;
    for (std::size_t n = 0; n < 4; ++n) {
        // Each cycle moves one entry on and wraps at the end: flags of 7 give "155", " -12", "x"
        // and "-32".
        const std::string_view cal = kCalibrations[(flags + n) % std::size(kCalibrations)];
        const std::string_view decay = kDecays[(flags / 8 + n) % std::size(kDecays)];
        const orvalis::Calibration calibration = orvalis::calibrate(cal, ".");
        require(calibration.ok == !calibration.headroom.empty(),
                "headroom exactly when it converts");
        // The divisor and decay are used whether or not their texts converted, so the fallback
        // values go through the meter too.
        const orvalis::CycleOptions options{
            .mid_side = (flags & 1) != 0 ? orvalis::MidSideScale::minus_6db
                                         : orvalis::MidSideScale::minus_3db,
            .meter = {.divisor = calibration.divisor,
                      .decay = orvalis::convert_decay(decay).per_buffer,
                      .side_boost = (flags & 4) != 0,
                      .peak_hold = (flags & 2) != 0},
        };
        const orvalis::MeterFrame frame = orvalis::process_buffer(buffer, options, table, state);
        for (const orvalis::Level level : frame.level) {
            require(level >= 1 && level <= 255, "bars within 1 to 255");
        }
        for (const orvalis::MarkerLine& m : frame.marker) {
            require(m.level >= 0 && m.level <= 255, "markers within 0 to 255");
        }
        // The second cycle runs on carried-over state, the third after a full reset, the fourth
        // after a restart of the markers alone.
        if (n == 1) state.reset();
        if (n == 2) state.restart_markers();
    }
    return 0;
}
