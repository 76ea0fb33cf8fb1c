#pragma once
// The capture device of the meter window: three buffers queued, one cycle per returned
// buffer, a fresh buffer queued after each, and the stop handshake on close.
#include <QObject>
#include <cstdint>

#include "capture_host.h"
#include "wave_input.h"

namespace orvalis {

class CaptureStream {
public:
    CaptureStream(WaveInput& input, CaptureHost& host);
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Opens device 0 with notification to `window` and queues three buffers; a failure ends
    // the program through CaptureHost::fatal.
    void open_capture(QObject* window);
    // The MM_WIM_DATA handler.
    void on_buffer(WaveHeader* header);
    // The close query: false while buffers are still out (the first call starts the drain).
    bool close_query();

    bool device_open() const { return device_open_; }
    std::int32_t outstanding() const { return outstanding_; }
    bool stopping() const { return stopping_; }

private:
    WaveInput& input_;
    CaptureHost& host_;
    bool device_open_ = false;
    std::int32_t outstanding_ = 0;  // buffers queued and not yet returned
    bool stopping_ = false;         // set by the first close request; nothing is queued after
    bool may_close_ = false;        // the last buffer is back and the device is closed
};

}  // namespace orvalis
