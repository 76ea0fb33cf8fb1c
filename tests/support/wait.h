#pragma once
// The one way tests wait: the event loop runs (so the program under test keeps working) until
// `done` holds, or the time is up.
#include <functional>

namespace orvalis::testing {

// False when `timeout_ms` passed first.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000);

// The event loop for `ms`, whatever happens meanwhile.
void run_for(int ms);

}  // namespace orvalis::testing
