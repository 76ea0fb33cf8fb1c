// SPDX-License-Identifier: GPL-3.0-or-later
// The per-buffer cost of the true peak and loudness measures, one 1100-frame buffer per
// iteration (items are frames), and the cost of reading the two loudness figures, which the
// tooltip does at every buffer while it is shown. At 40 buffers a second, N ns a buffer is
// N * 40 / 1e7 % of a core.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "loudness_meter.h"
#include "noise_buffer.h"

namespace {

using namespace orvalis;

void BM_loudness_add(benchmark::State& state) {
    alignas(8) const auto bytes = noise_buffer();
    LoudnessMeter meter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        TruePeaks peaks = meter.add(CaptureBuffer(bytes));
        benchmark::DoNotOptimize(peaks);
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

}  // namespace
