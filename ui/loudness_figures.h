// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The loudness panel's figures as the model gives them, and their texts as the panel and the
// clipboard's summary write them: "−" is U+2212, as the tooltip writes it; a level with no
// figure yet (silence, nothing measured) is "−∞" as there, and the range, which has no −∞, a
// dash (U+2013).
#include <QString>
#include <cstdint>
#include <optional>

namespace orvalis {

class MeterModel;

struct LoudnessFigures {
    std::optional<double> momentary_lufs;   // the last 400 ms
    std::optional<double> short_term_lufs;  // the last 3 s
    // The programme, measured since the start, the last reset or the last change of source.
    std::optional<double> integrated_lufs;
    std::optional<double> range_lu;
    std::optional<double> max_true_peak_dbtp;
    std::int64_t frames_measured = 0;
    bool paused = false;
};

// The figures now: the only place the panel reads the model's measures.
LoudnessFigures loudness_figures(const MeterModel& model);

// "−23.0", "0.4", "−∞": one decimal, as the tooltip writes its figures.
QString level_text(std::optional<double> value);
// "5.2", "–".
QString range_text(std::optional<double> value);
// The time `frames` take at the meter's rate, in whole seconds: "0:12:34", "12:00:00".
QString duration_text(std::int64_t frames);

// One line for the clipboard, `source` being what is metered as the tooltip names it (any line
// breaks in it become spaces):
//   USB Interface  I −23.0 LUFS  LRA 5.2 LU  TP max −1.2 dBTP  0:12:34
QString programme_summary(const QString& source, const LoudnessFigures& figures);

}  // namespace orvalis
