// SPDX-License-Identifier: GPL-3.0-or-later
#include "buffer_filler.h"

#include <algorithm>
#include <cstring>

namespace orvalis {

// Bytes go only into the front buffer, at the offset filled_, so a caller alternates take or
// add_silence with take_full, which removes a full front and sets the offset back for the next
// buffer. A second offset, fragment_taken_, marks how far the current fragment has been copied, so
// one fragment can spread over several buffers. The queue holds pointers, so a queued buffer must
// stay alive until it is handed back or cleared.
void BufferFiller::queue(WaveBuffer& buffer) {
    buffer.bytes_recorded = 0;
    buffer.state = BufferState::queued;
    queue_.push_back(&buffer);
}

bool BufferFiller::take(Fragment fragment) {
    if (queue_.empty()) return false;
    if (fragment.data == nullptr) {  // nothing was recorded there
        fragment_taken_ = 0;
        return true;
    }
    fragment_taken_ += fill_front(fragment.data + fragment_taken_, fragment.size - fragment_taken_);
    // A 250-byte fragment met by 100 free bytes leaves fragment_taken_ at 100 and returns false;
    // offered again to an empty 200-byte buffer, the other 150 go in and it returns true.
    if (fragment_taken_ < fragment.size) return false;
    fragment_taken_ = 0;
    return true;
}

std::size_t BufferFiller::add_silence(std::size_t bytes) {
    if (queue_.empty()) return 0;
    return fill_front(nullptr, bytes);
}

std::size_t BufferFiller::fill_front(const std::uint8_t* data, std::size_t n) {
    WaveBuffer& front = *queue_.front();
    n = std::min<std::size_t>(n, front.buffer_length - filled_);
    if (data != nullptr) {
        std::memcpy(front.data + filled_, data, n);
    } else {
        std::memset(front.data + filled_, 0, n);
    }
    filled_ += n;
    return n;
}

WaveBuffer* BufferFiller::take_full() {
    if (queue_.empty() || filled_ < queue_.front()->buffer_length) return nullptr;
    WaveBuffer* full = queue_.front();
    queue_.pop_front();
    full->bytes_recorded = full->buffer_length;
    full->state = BufferState::done;
    filled_ = 0;
    return full;
}

std::vector<WaveBuffer*> BufferFiller::take_all() {
    std::vector<WaveBuffer*> all(queue_.begin(), queue_.end());
    queue_.clear();
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i]->bytes_recorded = i == 0 ? static_cast<std::uint32_t>(filled_) : 0;
        all[i]->state = BufferState::done;
    }
    filled_ = 0;
    return all;
}

void BufferFiller::clear() {
    queue_.clear();
    filled_ = 0;
    fragment_taken_ = 0;
}

}  // namespace orvalis
