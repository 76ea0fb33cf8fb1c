// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The wave-input layer: the operations the capture stream uses, with their results, the buffers
// it queues, and the client the device hands each returned buffer to.
#include <cstdint>
#include <string>

#include "audio_format.h"

namespace orvalis {

// What an operation of the device answers, numbered as the results of the platform's own
// wave-input service that it stands in for; nothing prints or stores the numbers.
enum class InputResult : std::uint32_t {
    ok = 0,
    error = 1,        // none of the others
    bad_device = 2,   // no such device, or no input on the server
    in_use = 4,       // already open, or the server refuses access
    not_open = 5,     // asked of a device that is not open
    no_server = 6,    // no sound server, or it has gone away
    bad_format = 32,  // a format the device cannot deliver
    still_queued = 33,
    unprepared = 34,  // a buffer added without being prepared
};

// A format of 16-bit PCM frames; the default is the meter's own.
struct WaveFormat {
    std::uint32_t frames_per_second = kFramesPerSecond;
    std::uint16_t channels = kChannelsPerFrame;
    std::uint16_t bits_per_sample = kBitsPerSample;
    friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};

// Where a buffer is in its round: prepared, queued on the device, handed back done, and
// unprepared again before its owner touches it. Done still counts as prepared.
enum class BufferState : std::uint8_t { unprepared, prepared, queued, done };

// One buffer the client owns and lends to the device.
struct WaveBuffer {
    std::uint8_t* data = nullptr;
    std::uint32_t buffer_length = 0;   // bytes at data
    std::uint32_t bytes_recorded = 0;  // from the start, set when it is handed back
    BufferState state = BufferState::unprepared;
};

// The buffer rules every input follows. Prepare marks a buffer ready to add (one already
// prepared stays as it is); unprepare works only on an open device, and never on a buffer still
// queued.
inline void mark_prepared(WaveBuffer& buffer) {
    if (buffer.state == BufferState::unprepared) buffer.state = BufferState::prepared;
}
inline InputResult unprepare_buffer(bool device_open, WaveBuffer& buffer) {
    if (!device_open) return InputResult::not_open;
    if (buffer.state == BufferState::queued) return InputResult::still_queued;
    buffer.state = BufferState::unprepared;
    return InputResult::ok;
}

// Takes the buffers the device hands back. A filled buffer comes from the device's own event
// handling as soon as it is full; what a reset or a lost server gives back comes later, from
// the event loop. Neither ever comes from inside a call the client made to the device.
class WaveInputClient {
  public:
    virtual void buffer_done(WaveBuffer* buffer) = 0;

  protected:
    ~WaveInputClient() = default;
};

class WaveInput {
  public:
    virtual ~WaveInput() = default;
    // Format query on `device`: ok, bad_format or another failure.
    virtual InputResult query_format(unsigned device, const WaveFormat& format) = 0;
    // Open `device`; returned buffers go to `client`, which must outlive the open device.
    virtual InputResult open(unsigned device, const WaveFormat& format,
                             WaveInputClient& client) = 0;
    virtual InputResult prepare(WaveBuffer* buffer) = 0;
    // Queues a prepared buffer (unprepared otherwise) behind those already queued.
    virtual InputResult add(WaveBuffer* buffer) = 0;
    virtual InputResult start() = 0;
    virtual InputResult unprepare(WaveBuffer* buffer) = 0;
    // Stops capture and hands every queued buffer back later, in queue order.
    virtual InputResult reset() = 0;
    // Refused (still_queued) while buffers are queued. Buffers not yet handed back when the
    // device closes are never handed back.
    virtual InputResult close() = 0;
    // Why the last open failed, in words for the user, where the device knows more than its
    // result says (the name of a source the server does not have); empty otherwise.
    virtual std::string open_failure() const { return {}; }
};

}  // namespace orvalis
