// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rules of filling the buffers a wave-input client queues, apart from where the bytes come
// from: what arrives fills the queued buffers in the order they were queued, each from its
// start; a full buffer leaves the queue at once; a reset takes every queued buffer out in that
// order, the partly filled one first. Plain code over byte spans: the sound-server device feeds
// it what the server sends, and the silence it owes while it has nothing to record.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "wave_input.h"

namespace orvalis {

// A piece of what the server recorded, as it hands it over: `size` bytes at `data`, or, with
// `data` null, a hole of `size` bytes where nothing was recorded.
struct Fragment {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

class BufferFiller {
  public:
    // Queued behind the buffers already queued, to be filled from its start: state queued, no
    // bytes recorded.
    void queue(WaveBuffer& buffer);
    bool empty() const { return queue_.empty(); }

    // What fits of `fragment` into the front buffer, from where the last take of the same
    // fragment stopped: a fragment larger than the room left is offered again, once the full
    // buffer is out, until all of it is taken. True once it is; the next take begins a new
    // fragment. A hole is taken whole with nothing written: the buffer goes on where it was.
    // With no buffer queued, nothing is taken.
    [[nodiscard]] bool take(Fragment fragment);
    // The fragment under way was let go unfinished (its stream went): the next take begins a
    // new one.
    void forget_fragment() { fragment_taken_ = 0; }
    // Up to `bytes` of silence (zeros) into the front buffer; how many went in.
    std::size_t add_silence(std::size_t bytes);

    // The front buffer once it is full: out of the queue, done, all of it recorded; null while
    // it is not full or nothing is queued. Whoever fills calls this after each take or silence.
    WaveBuffer* take_full();
    // Every queued buffer out of the queue, done, in the order queued: the front one with the
    // bytes it holds recorded, the others with none. The fragment under way is kept.
    std::vector<WaveBuffer*> take_all();
    // Forgets the queued buffers (never handed back) and the fragment under way: a closed
    // device.
    void clear();

  private:
    // Up to `n` bytes from `data` (zeros when it is null) into the front buffer.
    std::size_t fill_front(const std::uint8_t* data, std::size_t n);

    std::deque<WaveBuffer*> queue_;   // queued and not yet handed back, oldest first
    std::size_t filled_ = 0;          // bytes already in queue_.front()
    std::size_t fragment_taken_ = 0;  // bytes of the fragment under way already taken
};

}  // namespace orvalis
