// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the program waits for the settings lock while another program holds it: the event loop
// goes on, so buffers keep being metered and windows drawn, while the user's clicks and keys
// are ignored (a click could otherwise start another save in between, or open the settings
// inside the wait). A close asked for meanwhile, such as the window manager's close box, is kept
// instead: the window gets it once the save is over and no window of the program is modal any
// more (the save's message, when it failed, has been read).
#include <chrono>

#include "hive_file_store.h"

// One pause between two tries for the lock: the event loop for `step`, as above.
void pause_while_metering(std::chrono::milliseconds step);

// The store waits up to HiveFileStore::kLockWait for the lock, pausing with
// pause_while_metering.
void keep_metering_while_waiting(orvalis::HiveFileStore& store);
