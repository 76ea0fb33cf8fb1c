// SPDX-License-Identifier: GPL-3.0-or-later
// The per-buffer cost of the measures, one 1100-frame buffer per iteration (items are frames):
// the true peak, the loudness windows, the programme, and all of them together as the model
// runs them (the figure the cost bound is on), on the music-like noise and on a full-scale
// 18 kHz sine, the true peak's worst case (a crest near the peak at every other sample, each
// fitted); the cost of reading the loudness and programme figures; and libebur128 doing the
// same work, the reference the loudness is checked against. At 40 buffers a second, N ns a
// buffer is N * 40 / 1e7 % of a core.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "loudness_meter.h"
#include "measures.h"
#include "noise_buffer.h"
#include "programme_meter.h"
#include "true_peak.h"

namespace {

using namespace orvalis;

// A full-scale 18 kHz sine on L and R: a whole number of its periods fits no buffer, so the
// crests fall everywhere between the samples.
std::array<std::uint8_t, kBufferBytes> high_sine_buffer() {
    std::array<std::uint8_t, kBufferBytes> bytes{};
    for (std::size_t f = 0; f < std::size_t{kFramesPerBuffer}; ++f) {
        const double v = 32767 * std::sin(2 * std::numbers::pi * 18000 * double(f) / 44100);
        const auto w = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v)));
        for (std::size_t at : {4 * f, 4 * f + 2}) {
            bytes[at] = static_cast<std::uint8_t>(w & 0xFF);
            bytes[at + 1] = static_cast<std::uint8_t>(w >> 8);
        }
    }
    return bytes;
}

std::array<std::uint8_t, kBufferBytes> bench_buffer(const benchmark::State& state) {
    return state.range(0) != 0 ? high_sine_buffer() : noise_buffer();
}

// four_floats: the portable path, for a processor without AVX2.
void BM_true_peak_add(benchmark::State& state) {
    const auto bytes = bench_buffer(state);
    TruePeakMeter meter(state.range(1) != 0 ? TruePeakMeter::Vectors::four
                                            : TruePeakMeter::Vectors::widest);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        TruePeaks peaks = meter.add(CaptureBuffer(bytes));
        benchmark::DoNotOptimize(peaks);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerBuffer);
}
BENCHMARK(BM_true_peak_add)
    ->ArgNames({"high_sine", "four_floats"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1});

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

// The programme alone, its loudness windows and true peaks already measured: most buffers
// only count, every fourth reads the windows and adds a block to the histograms.
void BM_programme_add(benchmark::State& state) {
    const auto bytes = noise_buffer();
    LoudnessMeter loudness;
    for (int i = 0; i < 200; ++i) loudness.add(CaptureBuffer(bytes));
    ProgrammeMeter programme;
    const TruePeaks peaks{.left = 0.5, .right = 0.25};
    for (auto _ : state) {
        programme.add(loudness, peaks);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerBuffer);
}
BENCHMARK(BM_programme_add);

// Every measure on one buffer, as the model runs them: the cost bound's figure.
void BM_measures_add(benchmark::State& state) {
    const auto bytes = bench_buffer(state);
    Measures measures;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        TruePeaks peaks = measures.add(CaptureBuffer(bytes));
        benchmark::DoNotOptimize(peaks);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFramesPerBuffer);
}
BENCHMARK(BM_measures_add)->ArgName("high_sine")->Arg(0)->Arg(1);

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

// The programme's figures, as the panel reads them: a few steps down each histogram's tree.
void BM_programme_figures(benchmark::State& state) {
    const auto bytes = noise_buffer();
    Measures measures;
    for (int i = 0; i < 2000; ++i) static_cast<void>(measures.add(CaptureBuffer(bytes)));
    for (auto _ : state) {
        ProgrammeFigures figures = measures.programme.figures();
        benchmark::DoNotOptimize(figures);
    }
}
BENCHMARK(BM_programme_figures);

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
