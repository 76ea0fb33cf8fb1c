// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the capture stream hands its buffers to: one consumer for the life of the stream.
#include <string_view>

#include "frame_analysis.h"

namespace orvalis {

class BufferConsumer {
  public:
    // One returned buffer, kFramesPerBuffer frames, full or (after a reset) partly filled; a part
    // that no data reached reads as silence. The stream takes the buffer back when this returns.
    virtual void consume(CaptureBuffer buffer) = 0;
    // The drain that the first close query began is over and the device is closed: the close
    // query now answers yes. Called last in the stream's handler, so the consumer may close.
    virtual void capture_closed() = 0;
    // A checked wave-input step failed; `message` is the text for the user. The stream does
    // nothing more after this but take back buffers still arriving.
    virtual void capture_failed(std::string_view message) = 0;

  protected:
    ~BufferConsumer() = default;
};

}  // namespace orvalis
