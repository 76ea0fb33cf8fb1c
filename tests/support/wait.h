// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way tests wait: the event loop runs (so the program under test keeps working) until
// `done` holds, or the time is up. There is deliberately no "run for N ms": a test waits for
// the event it needs, and a negative check for a later event that must come after the wrong one.
#include <functional>

namespace orvalis::testing {

// False when `timeout_ms` passed first: a bound on a hang, generous for a loaded machine.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000);

}  // namespace orvalis::testing
