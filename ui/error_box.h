// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The end of the program after a failure of the capture device: a box titled " Orvalis Error"
// with `message` and one OK button, then the program ends at once with a failure status,
// saving nothing. The program's owner calls it on the model's capture_error.
#include <QString>

[[noreturn]] void end_with_capture_error(const QString& message);
