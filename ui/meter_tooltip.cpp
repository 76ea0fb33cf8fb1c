// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_tooltip.h"

#include <QStringList>
#include <optional>
#include <string>

#include "loudness_figures.h"
#include "outside_text.h"

namespace orvalis {

namespace {
// What a server or an application calls something: shown as it stands, never as markup, and
// on one line.
QString outside(const std::string& text) { return shown_outside_text(text); }

// A source by its description, or its name when the server gives none.
QString described(const ServerSources& offered, const std::string& name) {
    const PulseSource* source = offered.find(name);
    return outside(source != nullptr && !source->description.empty() ? source->description : name);
}

// "Caption: what", or the caption alone when there is nothing to add.
QString captioned(const QString& caption, const QString& what) {
    return what.isEmpty() ? caption : caption + QStringLiteral(": ") + what;
}

QString what_is_metered(const MeterModel& model) {
    const ServerSources& offered = model.offered_sources();
    const std::string& metered = model.metered_source();
    const std::string recorded = model.recorded_source();
    if (metered.starts_with(kApplicationSourcePrefix)) {
        const QString application = shown_outside_text(application_of(metered));
        const PulseSource* playing = offered.find(metered);
        if (playing == nullptr) return application + QStringLiteral(", not playing");
        const std::string& output = playing->plays_on_description.empty()
                                        ? playing->plays_on
                                        : playing->plays_on_description;
        return application + QStringLiteral(", playing on ") + outside(output);
    }
    if (metered.empty() || metered == kDefaultSourceName) {
        const std::string& source = recorded.empty() ? offered.default_source : recorded;
        return captioned(QStringLiteral("Default input"), described(offered, source));
    }
    // With no output to monitor the default input is metered, as for a source that is not there.
    if (metered == kDefaultMonitorName &&
        (offered.sources.empty() || !offered.default_monitor.empty())) {
        const std::string& source = recorded.empty() ? offered.default_monitor : recorded;
        return captioned(QStringLiteral("What is playing"), described(offered, source));
    }
    if (!offered.sources.empty() && offered.find(metered) == nullptr) {
        return QStringLiteral("\"%1\" is not there; ").arg(outside(metered)) +
               captioned(QStringLiteral("the default input meanwhile"),
                         described(offered, recorded.empty() ? offered.default_source : recorded));
    }
    return described(offered, metered);
}

// "L " or "A ", "R " or "B ", as the meter captions its first two bars.
QString bars_caption(bool ab_captions, Channel channel) {
    if (channel == L) return ab_captions ? QStringLiteral("A ") : QStringLiteral("L ");
    return ab_captions ? QStringLiteral("B ") : QStringLiteral("R ");
}

}  // namespace

QString meter_tooltip(const MeterModel& model) {
    const Settings& s = model.settings();
    const auto held = model.held_peaks_dbfs();
    QStringList bars;
    bars << bars_caption(s.ab_captions, L) + level_text(held[L])
         << bars_caption(s.ab_captions, R) + level_text(held[R]);
    if (s.show_ms) {
        bars << QStringLiteral("M ") + level_text(held[M])
             << QStringLiteral("S ") + level_text(held[S]);
    }
    const QString peaks_line = bars.join(QStringLiteral("  ")) + QStringLiteral(" dBFS");
    const auto true_peaks = model.held_true_peaks_dbtp();
    const QString true_peak_line = QStringLiteral("True peak ") + bars_caption(s.ab_captions, L) +
                                   level_text(true_peaks[0]) + QStringLiteral("  ") +
                                   bars_caption(s.ab_captions, R) + level_text(true_peaks[1]) +
                                   QStringLiteral(" dBTP");
    const MeterModel::Loudness loudness = model.loudness();
    const QString loudness_line = QStringLiteral("Loudness M ") + level_text(loudness.momentary) +
                                  QStringLiteral("  S ") + level_text(loudness.short_term) +
                                  QStringLiteral(" LUFS");
    return what_is_metered(model) + QLatin1Char('\n') + peaks_line + QLatin1Char('\n') +
           true_peak_line + QLatin1Char('\n') + loudness_line;
}

QString metered_source_text(const MeterModel& model) { return what_is_metered(model); }

}  // namespace orvalis
