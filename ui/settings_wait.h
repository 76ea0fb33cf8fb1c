#pragma once
// How the program waits for the settings lock while another program holds it: the event loop
// goes on, so buffers keep being metered and windows drawn, while the user's clicks and keys
// wait until the save is over (a click could otherwise start another save in between).
#include "hive_file_store.h"

void keep_metering_while_waiting(orvalis::HiveFileStore& store);
