// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the program waits for the settings lock while another program holds it: the event loop
// goes on, so buffers keep being metered and windows drawn, while the user's clicks and keys
// are ignored (a click could otherwise start another save in between, or open the settings
// inside the wait). A close asked for meanwhile, such as the window manager's close box, is kept
// instead: the window gets it once the save is over and no window of the program is modal any
// more (the save's message, when it failed, has been read).
//
// The end a signal asks for is kept the same way, and ends the program without a box: see
// quit_after_saves.
#include <QString>
#include <chrono>

#include "hive_file_store.h"

class QWidget;

namespace orvalis {

// One pause between two tries for the lock: the event loop for `step`, as above.
void pause_while_metering(std::chrono::milliseconds step);

// The store waits up to HiveFileStore::kLockWait for the lock, pausing with
// pause_while_metering.
void keep_metering_while_waiting(HiveFileStore& store);

// The end a signal asks for: the toolkit's quit, which closes the windows as their close boxes
// do (the meter drains and saves its place), once the save under way, if any, is over, so that
// OK's values are kept and the place saved after them rather than refused. From then on a save
// that fails says so on standard error, not in a box: nobody may be there to read one.
void quit_after_saves();

// A save that failed: `text` in a warning box titled `title` over `parent`, or, once a signal
// has asked the program to end, on standard error as one line.
void report_unsaved(QWidget* parent, const QString& title, const QString& text);

}  // namespace orvalis
