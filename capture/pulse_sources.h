// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the sound server offers to meter: its capture sources, and the applications playing.
#include <optional>
#include <string>
#include <vector>

namespace orvalis {

// One capture source the server offers, or an application playing ("app:NAME").
struct PulseSource {
    std::string name;
    std::string description;
    bool is_default = false;  // the server's default input
    std::string monitor_of;   // the output (sink) it monitors; empty for a real input
    std::string plays_on;     // the output an application plays on; empty for a source
};

// The sources of the server in PULSE_SERVER (or the usual one), in the server's order, then the
// applications playing (one entry each, for its oldest stream); nothing when there is no server.
// Needs a QCoreApplication: it runs Qt's loop while it waits.
std::optional<std::vector<PulseSource>> list_pulse_sources();

}  // namespace orvalis
