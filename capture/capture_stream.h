#pragma once
// The capture device of the meter window: three buffers queued, one cycle per returned
// buffer, a fresh buffer queued after each, and the stop handshake on close.
#include <QObject>
#include <cstdint>
#include <vector>

#include "capture_host.h"
#include "wave_input.h"

namespace orvalis {

class CaptureStream {
  public:
    // `input` and `host` must outlive the stream.
    CaptureStream(WaveInput& input, CaptureHost& host);
    // A stream still holding buffers (the window went away without the close handshake) resets
    // and closes the device and frees them.
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Opens device 0 with notification to `window` and queues three buffers; a failure ends
    // the program through CaptureHost::fatal.
    void open_capture(QObject* window);
    // The MM_WIM_DATA handler. After a fatal failure it only frees the returned buffer.
    void on_buffer(WaveHeader* header);
    // The close query: false while buffers are still out (the first call starts the drain).
    // True before open_capture, when there is nothing to drain.
    bool close_query();

    bool device_open() const { return device_open_; }
    std::int32_t outstanding() const { return outstanding_; }
    bool stopping() const { return stopping_; }

  private:
    static constexpr int kQueuedBuffers = 3;

    WaveHeader* queue_fresh_buffer(const char* prepare_message, const char* add_message);
    void fail(const char* message);
    void release(WaveHeader* header);

    WaveInput& input_;
    CaptureHost& host_;
    QObject* window_ = nullptr;
    bool device_open_ = false;
    std::int32_t outstanding_ = 0;  // buffers queued and not yet returned
    bool stopping_ = false;         // set by the first close request; nothing is queued after
    bool may_close_ = true;         // the last buffer is back and the device is closed (or was
                                    // never opened)
    bool failed_ = false;           // a fatal failure was reported; the device is left alone
    // The buffers the stream owns right now, so none is lost if the stream ends early.
    std::vector<WaveHeader*> live_;
};

}  // namespace orvalis
