// SPDX-License-Identifier: GPL-3.0-or-later
// The per-buffer cost of the engine, one 1100-frame buffer per iteration; items are frames, so
// items_per_second is the frame rate.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "buffer_cycle.h"
#include "frame_analysis_detail.h"
#include "noise_buffer.h"

namespace {

using namespace orvalis;

void frames_processed(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerBuffer);
}

MidSideScale mid_side_of(const benchmark::State& state) {
    return state.range(0) != 0 ? MidSideScale::minus_6db : MidSideScale::minus_3db;
}

void BM_analyse(benchmark::State& state) {
    const auto bytes = noise_buffer();
    const MidSideScale mid_side = mid_side_of(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        Analysis a = analyse(CaptureBuffer(bytes), mid_side);
        benchmark::DoNotOptimize(a);
    }
    frames_processed(state);
}
BENCHMARK(BM_analyse)->ArgName("ms_minus_6db")->Arg(1)->Arg(0);

// The path for machines without AVX2.
void BM_analyse_portable(benchmark::State& state) {
    const auto bytes = noise_buffer();
    const MidSideScale mid_side = mid_side_of(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        Analysis a =
            detail::analysis_from_maxima(detail::reduce_portable(CaptureBuffer(bytes)), mid_side);
        benchmark::DoNotOptimize(a);
    }
    frames_processed(state);
}
BENCHMARK(BM_analyse_portable)->ArgName("ms_minus_6db")->Arg(1)->Arg(0);

// The whole cycle, with the default calibration's divisor and decay.
void BM_process_buffer(benchmark::State& state) {
    const auto bytes = noise_buffer();
    ScaleTable table;
    fill_scale_table(table);
    MeterState meter;
    const CycleOptions options{
        .mid_side = MidSideScale::minus_6db, .meter = {}, .lamp_true_peaks = std::nullopt};
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        MeterFrame frame = process_buffer(CaptureBuffer(bytes), options, table, meter);
        benchmark::DoNotOptimize(frame);
    }
    frames_processed(state);
}
BENCHMARK(BM_process_buffer);

// Converting both live texts, as the meter does when one changes: typical texts, and a
// calibration whose headroom needs all 15 digits with a hexadecimal decay.
void BM_convert_live_texts(benchmark::State& state) {
    const bool long_texts = state.range(0) != 0;
    const std::string_view cal = long_texts ? "-12.1234567890123" : " -12";
    const std::string_view decay = long_texts ? "$00000002" : " 2";
    for (auto _ : state) {
        Calibration c = calibrate(cal, ".");
        Decay d = convert_decay(decay);
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_convert_live_texts)->ArgName("long_texts")->Arg(0)->Arg(1);

}  // namespace
