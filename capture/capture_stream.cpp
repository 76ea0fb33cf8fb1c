#include "capture_stream.h"

#include <QCoreApplication>
#include <algorithm>

namespace orvalis {

namespace {

constexpr unsigned kDevice = 0;  // the sound server's default input

constexpr const char* kBadFormatMessage =
    "WaveInOpen Error. Your soundcard may not be suitable for this program or there may be a "
    "hardware problem.";
constexpr const char* kOpenMessage =
    "WaveInOpen Error. Soundcard input channel may be in use by another program.";
constexpr const char* kPrepareMessage = "InPrepare error";
constexpr const char* kAddMessage = "Add buffer error";
constexpr const char* kStartMessage = "Start error";
constexpr const char* kUnprepareMessage = "In-UnPrepare error";
constexpr const char* kPrepareAgainMessage = "In Prepare error 2";
constexpr const char* kAddAgainMessage = "Add buffer error 2";

}  // namespace

CaptureStream::CaptureStream(WaveInput& input, CaptureHost& host) : input_(input), host_(host) {
    live_.reserve(kQueuedBuffers);
}

CaptureStream::~CaptureStream() {
    if (device_open_) {
        input_.reset();
        input_.close();
    }
    // The reset posted the queued buffers back; they must not arrive after they are freed.
    if (window_ != nullptr && !live_.empty()) {
        QCoreApplication::removePostedEvents(window_, WimDataEvent::type());
    }
    for (WaveHeader* header : live_) {
        delete[] header->data;
        delete header;
    }
}

void CaptureStream::open_capture(QObject* window) {
    window_ = window;
    const WaveFormat format;

    // Only a plain "cannot do this format" is acted on; anything else is left to the open.
    if (input_.query_format(kDevice, format) == WAVERR_BADFORMAT) {
        fail(kBadFormatMessage);
        return;
    }
    if (input_.open(kDevice, format, window) != MMSYSERR_NOERROR) {
        fail(kOpenMessage);
        return;
    }
    device_open_ = true;

    outstanding_ = 0;
    for (int i = 0; i < kQueuedBuffers; ++i) {
        if (queue_fresh_buffer(kPrepareMessage, kAddMessage) == nullptr) {
            return;
        }
        outstanding_ += 1;
    }
    if (input_.start() != MMSYSERR_NOERROR) {
        fail(kStartMessage);
        return;
    }
    stopping_ = false;
    may_close_ = false;
}

void CaptureStream::on_buffer(WaveHeader* header) {
    if (failed_) {
        // The program is ending behind a message box whose loop still delivers buffers.
        release(header);
        return;
    }
    outstanding_ -= 1;
    if (input_.unprepare(header) != MMSYSERR_NOERROR) {
        // Kept, not freed: the device may still refer to it until it is closed.
        fail(kUnprepareMessage);
        return;
    }
    // All 1100 frames: bytes_recorded is deliberately not consulted.
    const CycleResult result = host_.run_cycle(CaptureBuffer(header->data, kBufferBytes));
    release(header);
    host_.show_cycle(result);

    if (!stopping_) {
        if (queue_fresh_buffer(kPrepareAgainMessage, kAddAgainMessage) == nullptr) {
            return;
        }
        outstanding_ += 1;
    }
    if (outstanding_ == 0) {
        input_.close();  // its result is not examined
        device_open_ = false;
        may_close_ = true;
        host_.request_close();  // last: the window may close from inside this call
    }
}

bool CaptureStream::close_query() {
    if (device_open_) {
        input_.reset();  // every queued buffer comes back through on_buffer
    }
    stopping_ = true;
    return may_close_;
}

WaveHeader* CaptureStream::queue_fresh_buffer(const char* prepare_message,
                                              const char* add_message) {
    // Zeroed, so a buffer handed back by a reset before any data reached it reads as silence
    // instead of whatever the allocator left there.
    auto* header = new WaveHeader{};
    header->data = new std::uint8_t[kBufferBytes]();
    header->buffer_length = kBufferBytes;
    live_.push_back(header);

    if (input_.prepare(header) != MMSYSERR_NOERROR) {
        release(header);
        fail(prepare_message);
        return nullptr;
    }
    if (input_.add(header) != MMSYSERR_NOERROR) {
        release(header);
        fail(add_message);
        return nullptr;
    }
    return header;
}

void CaptureStream::release(WaveHeader* header) {
    live_.erase(std::remove(live_.begin(), live_.end(), header), live_.end());
    delete[] header->data;
    delete header;
}

void CaptureStream::fail(const char* message) {
    failed_ = true;
    host_.fatal(message);
}

}  // namespace orvalis
