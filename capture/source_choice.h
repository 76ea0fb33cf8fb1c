// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What there is to meter and how the running capture is told what to meter: the sound server's
// sources and the applications playing, as plain data, and the switch a device offers besides
// the wave-input operations. No libpulse here: the windows use it too.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "source_name.h"

namespace orvalis {

// The special names a device follows: the server's default input, and the monitor of its
// default output (what is playing).
inline constexpr const char* kDefaultSourceName = "@DEFAULT_SOURCE@";
inline constexpr const char* kDefaultMonitorName = "@DEFAULT_MONITOR@";

// One capture source the server offers, or an application playing ("app:NAME").
struct PulseSource {
    std::string name;
    std::string description;
    bool is_default = false;           // the server's default input
    std::string monitor_of;            // the output (sink) it monitors; empty for a real input
    std::string plays_on;              // the output an application plays on; empty for a source
    std::string plays_on_description;  // that output's description
    friend bool operator==(const PulseSource&, const PulseSource&) = default;
};

// One answer of the server: its sources in its order, then the applications playing (one entry
// each, for its oldest stream), and its two defaults.
struct ServerSources {
    std::vector<PulseSource> sources;
    std::string default_source;   // the default input's name; empty when there is none
    std::string default_monitor;  // the monitor of the default output; empty when there is none
    friend bool operator==(const ServerSources&, const ServerSources&) = default;

    // The entry of that name (an application's without regard to case); null when none.
    const PulseSource* find(const std::string& name) const;
};

// A named source that the server does not have when the device would record from it.
enum class MissingSource {
    fail_open,  // the open fails, naming it (a --source the user typed); once the device is
                // open, it is as below
    meter_default_meanwhile,  // the default input is metered until the server has it again
};

// The switch of a running capture device: what it records from changes, and the buffers go on
// coming as before (the capture stream never sees the change).
class SourceChoice {
  public:
    // From now on records `source`: empty for the server's default input (or where the user
    // last moved the stream), a source's name, "@DEFAULT_SOURCE@", "@DEFAULT_MONITOR@" or
    // "app:NAME". On a device that is not open it only says what the next open records.
    virtual void record_from(const std::string& source, MissingSource when_missing) = 0;
    // The source the record stream is on now (where the server put it, for none named); empty
    // while there is none, as when following an application.
    virtual std::string recorded_source() const = 0;
    // What the server offers, as last heard while the device is open; empty before.
    virtual const ServerSources& offered() const = 0;
    // Called after each change of what offered() gives, from the event loop.
    virtual void on_offered_changed(std::function<void()> changed) = 0;

  protected:
    ~SourceChoice() = default;
};

}  // namespace orvalis
