// SPDX-License-Identifier: GPL-3.0-or-later
#include "return_queue.h"

namespace orvalis {

void ReturnQueue::post(WaveInputClient& client, WaveBuffer* buffer) {
    QMetaObject::invokeMethod(
        &context_,
        [this, &client, buffer, posted_in = generation_] {
            if (posted_in == generation_) client.buffer_done(buffer);
        },
        Qt::QueuedConnection);
}

}  // namespace orvalis
