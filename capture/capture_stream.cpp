// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture_stream.h"

#include <algorithm>
#include <string>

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

CaptureStream::CaptureStream(WaveInput& input, BufferConsumer& consumer)
    : input_(input), consumer_(consumer) {}

CaptureStream::~CaptureStream() {
    // The device must let go of the pool before it goes: what the reset would hand back is
    // dropped with the closed device.
    if (device_open_) {
        input_.reset();
        input_.close();
    }
}

void CaptureStream::open_capture() {
    const WaveFormat format;

    // Only a plain "cannot do this format" is acted on; anything else is left to the open.
    if (input_.query_format(kDevice, format) == InputResult::bad_format) {
        fail(kBadFormatMessage);
        return;
    }
    if (input_.open(kDevice, format, *this) != InputResult::ok) {
        const std::string why = input_.open_failure();
        fail(why.empty() ? kOpenMessage : why);
        return;
    }
    device_open_ = true;

    outstanding_ = 0;
    for (Slot& slot : pool_) {
        if (!queue_buffer(slot, kPrepareMessage, kAddMessage)) return;
        outstanding_ += 1;
    }
    if (input_.start() != InputResult::ok) {
        fail(kStartMessage);
        return;
    }
    stopping_ = false;
    may_close_ = false;
}

void CaptureStream::buffer_done(WaveBuffer* buffer) {
    // After a fatal failure the program is ending: buffers the event loop still hands back,
    // before its message box shows or behind it, are simply kept.
    if (failed_) return;
    outstanding_ -= 1;
    if (input_.unprepare(buffer) != InputResult::ok) {
        fail(kUnprepareMessage);
        return;
    }
    // The whole buffer: bytes_recorded is deliberately not consulted.
    consumer_.consume(CaptureBuffer(buffer->data, kBufferBytes));

    if (!stopping_) {
        Slot& slot = *std::find_if(pool_.begin(), pool_.end(),
                                   [buffer](const Slot& s) { return &s.buffer == buffer; });
        if (!queue_buffer(slot, kPrepareAgainMessage, kAddAgainMessage)) return;
        outstanding_ += 1;
    }
    if (outstanding_ == 0) {
        input_.close();  // its result is not examined
        device_open_ = false;
        may_close_ = true;
        consumer_.capture_closed();  // last: the consumer may close from inside this call
    }
}

bool CaptureStream::close_query() {
    if (device_open_) {
        input_.reset();  // every queued buffer comes back through buffer_done
    }
    stopping_ = true;
    return may_close_;
}

bool CaptureStream::queue_buffer(Slot& slot, const char* prepare_message, const char* add_message) {
    // Cleared, so a buffer handed back by a reset before any data reached it reads as silence
    // instead of what it held the last time round.
    slot.data.fill(0);
    slot.buffer = WaveBuffer{};
    slot.buffer.data = slot.data.data();
    slot.buffer.buffer_length = kBufferBytes;
    if (input_.prepare(&slot.buffer) != InputResult::ok) {
        fail(prepare_message);
        return false;
    }
    if (input_.add(&slot.buffer) != InputResult::ok) {
        fail(add_message);
        return false;
    }
    return true;
}

void CaptureStream::fail(std::string_view message) {
    failed_ = true;
    consumer_.capture_failed(message);
}

}  // namespace orvalis
