// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripted_wave_input.h"

#include <algorithm>
#include <cstring>

namespace orvalis::testing {

// Plays a wave-input device whose buffers move only when the test asks. The client opens the
// device, prepares and adds buffers to the queue and starts it; deliver then fills the oldest
// buffer. Each device call first passes through enter, which counts it and may answer a scripted
// failure before the device's own checks and state changes. Buffers leave the queue by two paths:
// deliver calls the client directly, while reset posts them to returns_.
std::vector<std::int16_t> ScriptedWaveInput::steady(std::int16_t left, std::int16_t right) {
    std::vector<std::int16_t> samples;
    samples.reserve(2 * kFramesPerBuffer);
    for (int i = 0; i < kFramesPerBuffer; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

void ScriptedWaveInput::fail(WaveStep step, InputResult code, int nth) {
    // Turns the 1-based nth into a number of calls to let through: 4 stores 3, which three passing
    // calls count down to 0 before the fourth fails. Zero or a negative nth counts as 1.
    failures_.push_back({step, code, std::max(nth, 1) - 1, false});
}

void ScriptedWaveInput::fail_always(WaveStep step, InputResult code) {
    failures_.push_back({step, code, 0, true});
}

bool ScriptedWaveInput::deliver(std::span<const std::int16_t> interleaved,
                                std::optional<std::uint32_t> bytes_recorded) {
    if (!open_ || !started_ || queue_.empty()) {
        return false;
    }
    WaveBuffer* buffer = queue_.front();
    queue_.pop_front();
    // The length is in bytes and a sample takes two, so an odd length rounds down: 5 bytes hold
    // two samples.
    const std::size_t count = std::min<std::size_t>(interleaved.size(), buffer->buffer_length / 2);
    for (std::size_t i = 0; i < count; ++i) {
        // Little-endian 16-bit, as the device delivers it.
        const auto value = static_cast<std::uint16_t>(interleaved[i]);
        // The unsigned copy keeps sign bits out of the shift: -8192 becomes 0xE000, stored as
        // 0x00, then 0xE0.
        buffer->data[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
        buffer->data[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    buffer->bytes_recorded = bytes_recorded.value_or(static_cast<std::uint32_t>(2 * count));
    // The buffer is already off the queue and marked done before the callback, so a client that
    // adds it again from buffer_done keeps its new queued state.
    mark_done(*buffer);
    client_->buffer_done(buffer);  // as the real device does from the read that fills it
    return true;
}

int ScriptedWaveInput::calls(WaveStep step) const {
    return counts_[static_cast<std::size_t>(step)];
}

std::optional<InputResult> ScriptedWaveInput::enter(WaveStep step) {
    // Counted before the failure check, so calls that fail are included.
    counts_[static_cast<std::size_t>(step)] += 1;
    if (keep_log_) {
        log_.push_back(step);
    }
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->step != step) {
            continue;
        }
        if (it->calls_left > 0) {
            it->calls_left -= 1;
            continue;
        }
        // Copied out first, because the erase invalidates the iterator.
        const InputResult code = it->code;
        if (!it->sticky) {
            failures_.erase(it);
        }
        return code;
    }
    return std::nullopt;
}

void ScriptedWaveInput::mark_done(WaveBuffer& buffer) { buffer.state = BufferState::done; }

InputResult ScriptedWaveInput::query_format(unsigned, const WaveFormat&) {
    return enter(WaveStep::query_format).value_or(InputResult::ok);
}

InputResult ScriptedWaveInput::open(unsigned device, const WaveFormat& format,
                                    WaveInputClient& client) {
    if (auto code = enter(WaveStep::open)) {
        return *code;
    }
    if (open_) {
        return InputResult::in_use;
    }
    open_ = true;
    client_ = &client;
    device_ = device;
    format_ = format;
    return InputResult::ok;
}

InputResult ScriptedWaveInput::prepare(WaveBuffer* buffer) {
    if (auto code = enter(WaveStep::prepare)) {
        return *code;
    }
    if (!open_) {
        return InputResult::not_open;
    }
    mark_prepared(*buffer);
    return InputResult::ok;
}

InputResult ScriptedWaveInput::add(WaveBuffer* buffer) {
    if (auto code = enter(WaveStep::add)) {
        return *code;
    }
    if (!open_) {
        return InputResult::not_open;
    }
    // Only the unprepared state is refused, so a done buffer can be queued again without another
    // prepare.
    if (buffer->state == BufferState::unprepared) {
        return InputResult::unprepared;
    }
    buffer->state = BufferState::queued;
    queue_.push_back(buffer);
    return InputResult::ok;
}

InputResult ScriptedWaveInput::start() {
    if (auto code = enter(WaveStep::start)) {
        return *code;
    }
    if (!open_) {
        return InputResult::not_open;
    }
    started_ = true;
    return InputResult::ok;
}

InputResult ScriptedWaveInput::unprepare(WaveBuffer* buffer) {
    if (auto code = enter(WaveStep::unprepare)) {
        return *code;
    }
    return unprepare_buffer(open_, *buffer);
}

InputResult ScriptedWaveInput::reset() {
    if (auto code = enter(WaveStep::reset)) {
        return *code;
    }
    if (!open_) {
        return InputResult::not_open;
    }
    // From here deliver returns false until the next start.
    started_ = false;
    while (!queue_.empty()) {
        WaveBuffer* buffer = queue_.front();
        queue_.pop_front();
        mark_done(*buffer);
        returns_.post(*client_, buffer);
    }
    return InputResult::ok;
}

InputResult ScriptedWaveInput::close() {
    if (auto code = enter(WaveStep::close)) {
        return *code;
    }
    if (!open_) {
        return InputResult::not_open;
    }
    // Only queue_ is checked; reset empties it, so a close straight after a reset succeeds even
    // before the posted returns have run.
    if (!queue_.empty()) {
        return InputResult::still_queued;
    }
    // The client, device and format stay readable after the close, until the next successful open
    // replaces them.
    open_ = false;
    started_ = false;
    returns_.drop();
    return InputResult::ok;
}

}  // namespace orvalis::testing
