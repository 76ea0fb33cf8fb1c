// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the sound server offers to meter, as one answer of the server (SourceListing) or listed
// once for the command line.
#include <pulse/context.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pulse_connection.h"
#include "source_choice.h"

namespace orvalis {

// One listing on a ready context: `done` is called once, from libpulse's callbacks, with the
// answer, or with nothing when the server failed a list. A listing destroyed before its answer
// cancels it, and `done` is never called.
class SourceListing {
  public:
    SourceListing(pa_context* context, std::function<void(std::optional<ServerSources>)> done);
    ~SourceListing();
    SourceListing(const SourceListing&) = delete;
    SourceListing& operator=(const SourceListing&) = delete;

  private:
    // In a list's callback: true, and one answer fewer to wait for, at the end of the list.
    bool list_ended(int eol);
    void keep(pa_operation* operation);
    void finish();

    std::function<void(std::optional<ServerSources>)> done_;
    ServerSources answer_;
    std::vector<std::pair<PulseSource, std::uint32_t>> applications_;  // with their sink
    struct Sink {
        std::string name, description, monitor;
    };
    std::map<std::uint32_t, Sink> sinks_;  // by index
    std::string default_sink_;
    PulseOperations operations_;  // cancelled when the listing goes
    int pending_ = 0;             // answers still to come
    bool failed_ = false;
};

// The sources of the server in PULSE_SERVER (or the usual one), as SourceListing gives them;
// nothing when there is no server. Needs a QCoreApplication: it runs Qt's loop while it waits.
std::optional<std::vector<PulseSource>> list_pulse_sources();

}  // namespace orvalis
