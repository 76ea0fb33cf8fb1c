// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's message boxes. Their texts carry what came from outside (a source's name, a
// file's path, the system's reason), so they show as plain text, never as markup.
#include <QString>

class QWidget;

namespace orvalis {

// The end of the program after a failure of the capture device: a box titled " Orvalis Error"
// with `message` and one OK button, then the program ends at once with a failure status,
// saving nothing. The program's owner calls it on the model's capture_error, from the event loop
// or the start-up, never inside a capture callback: the box's own loop would run the sound
// server's further callbacks nested in that one.
[[noreturn]] void end_with_capture_error(const QString& message);

// A warning over `parent` with one OK button, waited for.
void show_warning(QWidget* parent, const QString& caption, const QString& message);

}  // namespace orvalis
