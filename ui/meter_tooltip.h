// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the meter window's tooltip says: what is metered (a source by its description, the
// default it follows, or an application and the output it plays on); on a second line the held
// peak of each bar shown, in dBFS as MeterModel::held_peaks_dbfs reads the markers; then the
// held true peak of L and R, and the momentary and short-term loudness, "True peak" on or off:
//   What is playing: Monitor of Built-in Audio
//   L −6.0  R −12.0  M −7.8  S −15.3 dBFS
//   True peak L −5.9  R −11.8 dBTP
//   Loudness M −9.2  S −9.4 LUFS
// "−∞" stands for a bar with no marker held, or one at the floor, no true peak held, or silence.
#include <QString>

#include "meter_model.h"

namespace orvalis {

QString meter_tooltip(const MeterModel& model);

// What is metered, as the tooltip's first line names it.
QString metered_source_text(const MeterModel& model);

}  // namespace orvalis
