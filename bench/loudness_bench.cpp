// SPDX-License-Identifier: GPL-3.0-or-later
// The per-buffer cost of the true peak and loudness measures, one 1100-frame buffer per
// iteration (items are frames), the cost of reading the two loudness figures (the tooltip does
// it at most every fourth buffer while it is shown), and libebur128 doing the same work, the
// reference the measures are checked against. At 40 buffers a second, N ns a buffer is
// N * 40 / 1e7 % of a core.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cstdint>
#include <cstring>

#include "loudness_meter.h"
#include "noise_buffer.h"
#include "true_peak.h"

namespace {

using namespace orvalis;

void BM_true_peak_add(benchmark::State& state) {
    const auto bytes = noise_buffer();
    TruePeakMeter meter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        TruePeaks peaks = meter.add(CaptureBuffer(bytes));
        benchmark::DoNotOptimize(peaks);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerBuffer);
}
BENCHMARK(BM_true_peak_add);

void BM_loudness_add(benchmark::State& state) {
    const auto bytes = noise_buffer();
    LoudnessMeter meter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        meter.add(CaptureBuffer(bytes));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerBuffer);
}
BENCHMARK(BM_loudness_add);

void BM_loudness_read(benchmark::State& state) {
    const auto bytes = noise_buffer();
    LoudnessMeter meter;
    for (int i = 0; i < 200; ++i) meter.add(CaptureBuffer(bytes));
    for (auto _ : state) {
        auto momentary = meter.momentary_lufs();
        auto short_term = meter.short_term_lufs();
        benchmark::DoNotOptimize(momentary);
        benchmark::DoNotOptimize(short_term);
    }
}
BENCHMARK(BM_loudness_read);

// libebur128 with and without its true peak, on the same buffer.
void BM_libebur128_add(benchmark::State& state) {
    const auto bytes = noise_buffer();
    short samples[kFramesPerBuffer * kChannelsPerFrame];
    std::memcpy(samples, bytes.data(), sizeof samples);
    const int mode = state.range(0) != 0 ? EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK
                                         : EBUR128_MODE_M | EBUR128_MODE_S;
    ebur128_state* meter = ebur128_init(kChannelsPerFrame, kFramesPerSecond, mode);
    for (auto _ : state) {
        ebur128_add_frames_short(meter, samples, kFramesPerBuffer);
        benchmark::ClobberMemory();
    }
    ebur128_destroy(&meter);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerBuffer);
}
BENCHMARK(BM_libebur128_add)->ArgName("true_peak")->Arg(0)->Arg(1);

}  // namespace
