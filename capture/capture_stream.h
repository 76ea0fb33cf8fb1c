// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture stream: three buffers queued on the wave input, each returned buffer handed to
// the consumer and then queued again, and the stop handshake on close.
#include <array>
#include <cstdint>
#include <string_view>

#include "buffer_consumer.h"
#include "frame_analysis.h"
#include "wave_input.h"

namespace orvalis {

class CaptureStream final : private WaveInputClient {
  public:
    // `input` and `consumer` must outlive the stream.
    CaptureStream(WaveInput& input, BufferConsumer& consumer);
    // A stream whose device is still open (ended without the close handshake) resets and
    // closes it.
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Opens device 0 and queues three buffers; a failure goes to the consumer.
    void open_capture();
    // The close query: false while buffers are still out (the first call starts the drain).
    // True before open_capture, when there is nothing to drain.
    bool close_query();

    bool device_open() const { return device_open_; }
    std::int32_t outstanding() const { return outstanding_; }
    bool stopping() const { return stopping_; }

  private:
    static constexpr int kQueuedBuffers = 3;
    struct Slot {
        WaveBuffer buffer;
        std::array<std::uint8_t, kBufferBytes> data;
    };

    // The handler of each returned buffer.
    void buffer_done(WaveBuffer* buffer) override;
    bool queue_buffer(Slot& slot, const char* prepare_message, const char* add_message);
    void fail(std::string_view message);

    WaveInput& input_;
    BufferConsumer& consumer_;
    std::array<Slot, kQueuedBuffers> pool_{};  // the only buffers; each goes out again on return
    bool device_open_ = false;
    std::int32_t outstanding_ = 0;  // buffers queued and not yet returned
    bool stopping_ = false;         // set by the first close request; nothing is queued after
    bool may_close_ = true;         // the last buffer is back and the device is closed (or was
                                    // never opened)
    bool failed_ = false;           // a fatal failure was reported; the device is left alone
};

}  // namespace orvalis
