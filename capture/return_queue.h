// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hands buffers back to a wave-input client later, from the event loop, in the order given: the
// way a device gives back what a reset or a lost server took from it, so that the call that
// caused it (a close query, say) has finished before the first buffer comes back.
#include <QObject>
#include <cstdint>

#include "wave_input.h"

namespace orvalis {

class ReturnQueue {
  public:
    // Queued for the next pass of the event loop; `client` must outlive the queue or a drop().
    void post(WaveInputClient& client, WaveBuffer* buffer);
    // Forgets every buffer not yet handed back (the device is closed, or gone).
    void drop() { ++generation_; }

  private:
    QObject context_;               // the posted calls go with it
    std::uint64_t generation_ = 0;  // a call posted before the last drop() does nothing
};

}  // namespace orvalis
