// SPDX-License-Identifier: GPL-3.0-or-later
#include "loudness_figures.h"

#include <algorithm>

#include "audio_format.h"
#include "meter_model.h"

namespace orvalis {

namespace {

constexpr QChar kMinus(0x2212);
constexpr QChar kInfinity(0x221E);
constexpr QChar kDash(0x2013);

}  // namespace

LoudnessFigures loudness_figures(const MeterModel& model) {
    const MeterModel::Loudness now = model.loudness();
    const ProgrammeFigures programme = model.programme();
    return {
        .momentary_lufs = now.momentary,
        .short_term_lufs = now.short_term,
        .integrated_lufs = programme.integrated_lufs,
        .range_lu = programme.range_lu,
        .max_true_peak_dbtp = programme.max_true_peak_dbtp,
        .frames_measured = programme.frames_measured,
        .paused = programme.paused,
    };
}

QString level_text(std::optional<double> value) {
    if (!value) return QString(kMinus) + kInfinity;
    QString text = QString::number(*value, 'f', 1);
    if (text.startsWith(QLatin1Char('-'))) text[0] = kMinus;
    return text;
}

QString range_text(std::optional<double> value) {
    if (!value) return QString(kDash);
    return QString::number(*value, 'f', 1);
}

QString duration_text(std::int64_t frames) {
    const std::int64_t seconds = std::max<std::int64_t>(frames, 0) / kFramesPerSecond;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString programme_summary(const QString& source, const LoudnessFigures& figures) {
    QString one_line = source;
    for (QChar& c : one_line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return one_line + QStringLiteral("  I ") + level_text(figures.integrated_lufs) +
           QStringLiteral(" LUFS  LRA ") + range_text(figures.range_lu) +
           QStringLiteral(" LU  TP max ") + level_text(figures.max_true_peak_dbtp) +
           QStringLiteral(" dBTP  ") + duration_text(figures.frames_measured);
}

}  // namespace orvalis
