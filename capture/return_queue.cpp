// SPDX-License-Identifier: GPL-3.0-or-later
#include "return_queue.h"

namespace orvalis {

void ReturnQueue::post(WaveInputClient& client, WaveHeader* header) {
    QMetaObject::invokeMethod(
        &context_,
        [this, &client, header, posted_in = generation_] {
            if (posted_in == generation_) client.buffer_done(header);
        },
        Qt::QueuedConnection);
}

}  // namespace orvalis
