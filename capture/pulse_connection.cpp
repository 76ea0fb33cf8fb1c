// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulse_connection.h"

#include <pulse/proplist.h>

#include "qt_pulse_mainloop.h"

namespace orvalis {

PulseConnection::PulseConnection(pa_mainloop_api* api) {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kClientName);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kApplicationId);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kApplicationId);
    context_ = pa_context_new_with_proplist(api, kClientName, props);
    pa_proplist_free(props);
    if (context_ != nullptr)
        pa_context_set_state_callback(context_, &PulseConnection::on_state, this);
}

PulseConnection::~PulseConnection() {
    if (context_ == nullptr) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
}

bool PulseConnection::connect(const QDeadlineTimer& deadline) {
    if (context_ == nullptr ||
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return false;
    }
    run_until(deadline, [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return !PA_CONTEXT_IS_GOOD(state) || state == PA_CONTEXT_READY;
    });
    return ready();
}

bool PulseConnection::ready() const {
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseConnection::on_state(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && connection->lost_) {
        connection->lost_();
    }
}

pa_stream* new_record_stream(pa_context* context) {
    return pa_stream_new(context, kClientName, &kRecordSpec, nullptr);
}

pa_buffer_attr record_attributes(std::uint32_t buffers_per_fragment) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);  // the server's largest: a stalled UI
                                                      // thread loses nothing it holds
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kBufferBytes) * buffers_per_fragment;
    return attr;
}

bool connect_record(pa_stream* stream, const char* source, std::uint32_t buffers_per_fragment,
                    pa_stream_flags_t flags) {
    const pa_buffer_attr attr = record_attributes(buffers_per_fragment);
    const auto all_flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | flags);
    return pa_stream_connect_record(stream, source, &attr, all_flags) >= 0;
}

bool delivers_our_format(pa_stream* stream) {
    return pa_sample_spec_equal(pa_stream_get_sample_spec(stream), &kRecordSpec) != 0;
}

RecordSetup set_up_record_stream(pa_context* context, const char* source,
                                 std::uint32_t buffers_per_fragment,
                                 const QDeadlineTimer& deadline) {
    using Outcome = RecordSetup::Outcome;
    pa_stream* stream = new_record_stream(context);
    if (stream == nullptr) return {Outcome::not_made};
    if (connect_record(stream, source, buffers_per_fragment)) {
        run_until(deadline, [stream] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return !PA_STREAM_IS_GOOD(state) || state == PA_STREAM_READY;
        });
    }
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_READY) {
        const RecordSetup failed =
            !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ? RecordSetup{Outcome::server_gone}
            : state == PA_STREAM_CREATING
                ? RecordSetup{Outcome::no_answer}
                : RecordSetup{Outcome::refused, nullptr, pa_context_errno(context)};
        drop_stream(stream);
        return failed;
    }
    if (!delivers_our_format(stream)) {
        drop_stream(stream);
        return {Outcome::other_format};
    }
    return {Outcome::ready, stream};
}

namespace {

// A stream let go while the server was still making it: libpulse refuses to disconnect it until
// the server has answered, and the server would then keep it, corked, for as long as the
// connection lasts. It is ended as soon as it can be; our reference goes with it.
void end_when_made(pa_stream* stream, void*) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_CREATING) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (state == PA_STREAM_READY) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

}  // namespace

void drop_stream(pa_stream* stream) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_CREATING) {
        pa_stream_set_state_callback(stream, &end_when_made, nullptr);
        return;
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

void unref(pa_operation* operation) {
    if (operation != nullptr) pa_operation_unref(operation);
}

PulseOperations::~PulseOperations() {
    for (pa_operation* operation : operations_) {
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            pa_operation_cancel(operation);
        }
        pa_operation_unref(operation);
    }
}

bool PulseOperations::keep(pa_operation* operation) {
    if (operation == nullptr) return false;
    std::erase_if(operations_, [](pa_operation* done) {
        if (pa_operation_get_state(done) == PA_OPERATION_RUNNING) return false;
        pa_operation_unref(done);
        return true;
    });
    operations_.push_back(operation);
    return true;
}

}  // namespace orvalis
