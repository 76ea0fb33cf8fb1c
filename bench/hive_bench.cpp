// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file's text, 20000 values: a parse, and a read and a write of one value after
// it. The parse indexes the file once; a read or a write goes through that index, not through the
// text again, so it costs a small part of a parse however big the file is.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "hive_document.h"

namespace {

using orvalis::HiveDocument;

constexpr int kValues = 20000;

std::string big_file() {
    std::string text =
        std::string(orvalis::kHiveHeader) + "\n\n[" + std::string(orvalis::kHiveKey) + "]\n";
    for (int i = 0; i < kValues; ++i) text += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
    return text;
}

void BM_parse(benchmark::State& state) {
    const std::string text = big_file();
    for (auto _ : state) benchmark::DoNotOptimize(HiveDocument::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_parse);

void BM_read_and_write_one_value(benchmark::State& state) {
    HiveDocument document = HiveDocument::parse(big_file());
    int i = 0;
    for (auto _ : state) {
        const std::string name = "V" + std::to_string(i++ % kValues);
        benchmark::DoNotOptimize(document.dword_value(name));
        document.set_dword(name, 2);
    }
}
BENCHMARK(BM_read_and_write_one_value);

}  // namespace
