// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the sound server offers to meter, kept current: a client of its own on Qt's loop that
// lists the sources, the defaults and the applications playing, and lists them again after each
// change the server tells of (a source or output coming or going, a new default, a stream
// starting, ending or moving).
#include <functional>
#include <memory>

#include "pulse_connection.h"
#include "pulse_sources.h"
#include "qt_pulse_mainloop.h"

namespace orvalis {

class SourceWatch {
  public:
    SourceWatch();
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    // Connects to the server in PULSE_SERVER (or the usual one) and waits, until `deadline` at
    // most, for the first answer: true once there is one.
    bool start(const QDeadlineTimer& deadline);
    bool answered() const { return answered_; }
    // The last answer; empty before the first.
    const ServerSources& sources() const { return sources_; }
    // Called after each answer that differs from the one before, from libpulse's callbacks.
    void on_changed(std::function<void()> changed) { changed_ = std::move(changed); }

  private:
    void list();
    void take_answer(std::optional<ServerSources> answer);

    QtPulseMainloop loop_;  // first made, last gone
    PulseConnection connection_;
    std::unique_ptr<SourceListing> listing_;   // the one under way, or the last one
    std::unique_ptr<SourceListing> finished_;  // let go of outside its own callback
    bool listing_under_way_ = false;
    bool list_again_ = false;  // something changed while it was
    bool answered_ = false;
    ServerSources sources_;
    std::function<void()> changed_;
};

}  // namespace orvalis
