// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_analysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <iterator>
#include <random>
#include <vector>

#include "frame_analysis_detail.h"
#include "test_buffer.h"

namespace orvalis {
namespace {

using testing::kBothScales;
using testing::reference_analyse;
using testing::scale_name;
using testing::TestBuffer;

// One stereo frame with its expected middle and side. They keep their sign here, although the
// analysis reports magnitudes, so a row can be checked by hand against l + r and l - r.
struct Sample {
    std::int32_t l, r;
    MidSideScale mid_side;
    std::int32_t m, s;  // signed middle and side of the frame
};

TEST(frame_analysis, worked_values_of_one_frame) {
    using enum MidSideScale;
    // At -6 dB both values are halved toward zero, so l = -3 gives -1 and not -2. At -3 dB the
    // order of the integer steps matters: the middle divides by 141 before multiplying by 100
    // (2000 / 141 = 14, so 1400), while the side multiplies first (200000 / 141 = 1418). That is
    // why a sum of 140 gives a middle of 0 but a difference of 140 gives a side of 99.
    const Sample cases[] = {
        {1000, 1000, minus_6db, 1000, 0},
        {1000, 1000, minus_3db, 1400, 0},
        {1000, -1000, minus_6db, 0, 1000},
        {1000, -1000, minus_3db, 0, 1418},
        {-3, 0, minus_6db, -1, -1},
        {70, 70, minus_3db, 0, 0},
        {32767, 32767, minus_3db, 46400, 0},
        {-32768, -32768, minus_3db, -46400, 0},
        {-32768, -32768, minus_6db, -32768, 0},
        {32767, -32768, minus_3db, 0, 46478},
        {32767, -32768, minus_6db, 0, 32767},
        {20000, -20000, minus_3db, 0, 28368},
        {-140, 0, minus_3db, 0, -99},
        {-141, 0, minus_3db, -100, -100},
    };
    for (const Sample& c : cases) {
        TestBuffer b;
        // The other frames stay silent, so the buffer's four peaks are those of this one frame.
        b.set(500, c.l, c.r);
        const Analysis a = analyse(b.view(), c.mid_side);
        SCOPED_TRACE(::testing::Message()
                     << "l=" << c.l << " r=" << c.r << " " << scale_name(c.mid_side));
        EXPECT_EQ(a.peaks,
                  (FramePeaks{std::abs(c.l), std::abs(c.r), std::abs(c.m), std::abs(c.s)}));
    }
}

TEST(frame_analysis, silence_gives_zero_peaks_and_no_overload) {
    const TestBuffer b;
    for (const MidSideScale mid_side : kBothScales) {
        const Analysis a = analyse(b.view(), mid_side);
        EXPECT_EQ(a.peaks, FramePeaks{});
        EXPECT_FALSE(a.overload);
    }
}

TEST(frame_analysis, overload_is_strictly_above_threshold_on_l_or_r_only) {
    struct Case {
        std::int32_t l, r;
        bool overload;
    };
    // The last two rows keep M and S out of the decision: at -3 dB, 20000 on both channels gives a
    // middle of 28300, and opposite signs give a side of 28368. Both exceed 27520, yet neither is
    // an overload.
    const Case cases[] = {
        {27520, 0, false}, {-27520, 27520, false}, {27521, 0, true},       {0, -27521, true},
        {-32768, 0, true}, {0, 32767, true},       {20000, -20000, false}, {20000, 20000, false},
    };
    for (const Case& c : cases) {
        TestBuffer b;
        b.set(7, c.l, c.r);
        for (const MidSideScale mid_side : kBothScales) {
            EXPECT_EQ(analyse(b.view(), mid_side).overload, c.overload) << c.l << " " << c.r;
        }
    }
    TestBuffer b;
    b.set(0, -32768, 0);
    // The magnitude of -32768 does not fit a signed 16-bit value, so peaks must be wider than the
    // samples.
    EXPECT_EQ(analyse(b.view(), MidSideScale::minus_6db).peaks.peakL, 32768);
}

TEST(frame_analysis, first_and_last_frames_count) {
    // A loop that starts late or stops early would miss one of these. The sum -12024 and the
    // difference -12666 halve to 6012 and 6333.
    for (const int frame : {0, kFramesPerBuffer - 1}) {
        TestBuffer b;
        b.set(frame, -12345, 321);
        const Analysis a = analyse(b.view(), MidSideScale::minus_6db);
        EXPECT_EQ(a.peaks, (FramePeaks{12345, 321, 6012, 6333})) << frame;
    }
}

// The fast path rests on this: the magnitude of m and s depends only on |l+r| and |l-r|, and
// never falls as they grow, so the buffer's peak is the frame formula applied to the largest
// sum and difference. Every magnitude a 16-bit frame can give, through the production step.
TEST(frame_analysis, middle_and_side_peaks_follow_the_largest_sum_and_difference) {
    for (const MidSideScale mid_side : kBothScales) {
        SCOPED_TRACE(scale_name(mid_side));
        FramePeaks last;
        // 65536 is the largest magnitude of l + r, reached when both samples are -32768; a
        // difference reaches 65535 at most.
        for (std::int32_t a = 0; a <= 65536; ++a) {
            const FramePeaks got = detail::analysis_from_maxima({0, 0, a, a}, mid_side).peaks;
            // Both signs must give one magnitude, which holds because the division truncates
            // toward zero; rounding down would turn -3 into -2 but 3 into 1.
            for (const std::int32_t signed_a : {a, -a}) {
                ASSERT_EQ(got.peakM, std::abs(testing::reference_middle(signed_a, mid_side)))
                    << signed_a;
                ASSERT_EQ(got.peakS, std::abs(testing::reference_side(signed_a, mid_side)))
                    << signed_a;
            }
            // Steps of the -3 dB middle are flat for 141 sums at a time, so equality with the
            // previous value is allowed.
            ASSERT_GE(got.peakM, last.peakM) << a;
            ASSERT_GE(got.peakS, last.peakS) << a;
            last = got;
        }
    }
}

// Builds the inputs for the path comparison: 40 buffers of full-range noise, one buffer for each
// frame position with an extreme there, and two constant buffers at the sample limits.
std::vector<TestBuffer> probe_buffers() {
    std::vector<TestBuffer> buffers;
    // The fixed seed makes a failing buffer come up again on the next run.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::int32_t> full(-32768, 32767);
    for (int n = 0; n < 40; ++n) {
        TestBuffer b;
        for (int f = 0; f < kFramesPerBuffer; ++f) b.set(f, full(rng), full(rng));
        buffers.push_back(b);
    }
    // Quiet noise with one extreme frame, at every position: catches a frame that a block or
    // the tail leaves out.
    std::uniform_int_distribution<std::int32_t> quiet(-300, 300);
    // These reach the largest sum and difference in both directions, where 16-bit arithmetic would
    // overflow, and finally one channel alone. Against noise within 300, skipping the extreme
    // frame changes the peaks visibly.
    const std::int32_t extremes[][2] = {
        {-32768, -32768}, {32767, -32768}, {-32768, 32767}, {32767, 32767}, {-32768, 0}};
    for (int pos = 0; pos < kFramesPerBuffer; ++pos) {
        TestBuffer b;
        for (int f = 0; f < kFramesPerBuffer; ++f) b.set(f, quiet(rng), quiet(rng));
        const auto& e = extremes[static_cast<std::size_t>(pos) % std::size(extremes)];
        b.set(pos, e[0], e[1]);
        buffers.push_back(b);
    }
    TestBuffer minimum, maximum;
    minimum.fill(-32768, -32768);
    maximum.fill(32767, 32767);
    buffers.push_back(minimum);
    buffers.push_back(maximum);
    return buffers;
}

TEST(frame_analysis, every_path_matches_the_frame_by_frame_reference) {
    const std::vector<TestBuffer> buffers = probe_buffers();
    const bool avx2 = detail::avx2_available();
    if (!avx2) std::cout << "note: no AVX2 on this machine; only the portable path is checked\n";
    for (const TestBuffer& b : buffers) {
        for (const MidSideScale mid_side : kBothScales) {
            const Analysis expected = reference_analyse(b.view(), mid_side);
            // An ASSERT inside the lambda leaves only the lambda, so after a mismatch the
            // remaining paths and buffers are still checked.
            const auto check = [&](const detail::BufferMaxima& maxima, const char* path) {
                const Analysis got = detail::analysis_from_maxima(maxima, mid_side);
                ASSERT_EQ(got.peaks, expected.peaks) << path << " " << scale_name(mid_side);
                ASSERT_EQ(got.overload, expected.overload) << path;
            };
            check(detail::reduce_portable(b.view()), "portable");
            // The guard is required: running AVX2 instructions on a processor that lacks them ends
            // the program.
            if (avx2) check(detail::reduce_avx2(b.view()), "avx2");
            // The public entry point is compared as well, whichever reduction it uses.
            const Analysis got = analyse(b.view(), mid_side);
            ASSERT_EQ(got.peaks, expected.peaks);
            ASSERT_EQ(got.overload, expected.overload);
        }
    }
}

}  // namespace
}  // namespace orvalis
