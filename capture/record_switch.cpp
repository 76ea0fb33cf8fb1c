// SPDX-License-Identifier: GPL-3.0-or-later
#include "record_switch.h"

#include <utility>

#include "pulse_connection.h"

namespace orvalis {

RecordSwitch::RecordSwitch(Reader& reader, std::uint32_t buffers_per_fragment)
    : reader_(reader), buffers_per_fragment_(buffers_per_fragment) {}

RecordSwitch::~RecordSwitch() { clear(); }

void RecordSwitch::take(pa_stream* ready, std::string source) {
    clear();
    current_ = ready;
    current_source_ = std::move(source);
    pa_stream_set_state_callback(current_, &RecordSwitch::on_current_state, this);
    pa_stream_set_read_callback(current_, &RecordSwitch::on_readable, this);
}

void RecordSwitch::switch_to(pa_context* context, const std::string& source) {
    if (next_ != nullptr && source == next_source_) return;  // on its way
    drop_next();
    if (current_ != nullptr && source == current_source_) return;
    pa_stream* s = new_record_stream(context);
    if (s == nullptr) return;
    pa_stream_set_state_callback(s, &RecordSwitch::on_next_state, this);
    if (!connect_record(s, source.empty() ? nullptr : source.c_str(), buffers_per_fragment_)) {
        drop_stream(s);
        return;
    }
    next_ = s;
    next_source_ = source;
}

void RecordSwitch::clear() {
    drop_next();
    if (current_ != nullptr) {
        drop_stream(current_);
        current_ = nullptr;
    }
    current_source_.clear();
}

void RecordSwitch::next_ready() {
    if (!delivers_our_format(next_) || !reader_.still_offered(next_source_)) {
        next_failed();
        return;
    }
    pa_stream* ready = next_;
    std::string source = std::move(next_source_);
    next_ = nullptr;
    next_source_.clear();
    take(ready, std::move(source));
    reader_.switched();
}

void RecordSwitch::next_failed() {
    const std::string source = next_source_;
    drop_next();
    reader_.switch_failed(source);
}

void RecordSwitch::drop_next() {
    if (next_ == nullptr) return;
    drop_stream(next_);
    next_ = nullptr;
    next_source_.clear();
}

void RecordSwitch::on_next_state(pa_stream* stream, void* self) {
    auto* streams = static_cast<RecordSwitch*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        streams->next_ready();
    } else if (!PA_STREAM_IS_GOOD(state)) {
        streams->next_failed();
    }
}

void RecordSwitch::on_current_state(pa_stream* stream, void* self) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        static_cast<RecordSwitch*>(self)->reader_.stream_lost();
    }
}

void RecordSwitch::on_readable(pa_stream*, std::size_t, void* self) {
    static_cast<RecordSwitch*>(self)->reader_.readable();  // may clear the switch
}

}  // namespace orvalis
