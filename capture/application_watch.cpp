// SPDX-License-Identifier: GPL-3.0-or-later
#include "application_watch.h"

#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

#include <QString>
#include <algorithm>
#include <utility>

#include "audio_format.h"
#include "pulse_connection.h"

namespace orvalis {

namespace {

// A record stream on an application's stream that ends sooner than this after it was ready is
// made again only after this long: a server that ends each one at once is not asked again and
// again as fast as it answers.
constexpr int kLookAgainMs = 1000;

}  // namespace

std::optional<std::string> application_name_of(const pa_proplist* properties) {
    const char* name = pa_proplist_gets(properties, PA_PROP_APPLICATION_NAME);
    if (name == nullptr || *name == '\0') return std::nullopt;
    return std::string(name);
}

bool same_application(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

ApplicationWatch::ApplicationWatch(pa_context* context, std::string application,
                                   std::uint32_t buffers_per_fragment, Reader& reader)
    : context_(context),
      application_(std::move(application)),
      buffers_per_fragment_(buffers_per_fragment),
      reader_(reader) {
    // Silence comes in the pieces a stream would bring, at the same pace.
    silence_clock_.setTimerType(Qt::PreciseTimer);
    silence_clock_.setInterval(static_cast<int>(
        (kBufferBytes * buffers_per_fragment_ * 1000 + kBytesPerSecond / 2) / kBytesPerSecond));
    QObject::connect(&silence_clock_, &QTimer::timeout, [this] { add_silence(); });
    look_later_.setSingleShot(true);
    look_later_.setInterval(kLookAgainMs);
    QObject::connect(&look_later_, &QTimer::timeout, [this] { look(); });

    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
            static_cast<ApplicationWatch*>(self)->look();
        },
        this);
    operations_.keep(
        pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    look();
}

ApplicationWatch::~ApplicationWatch() {
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    if (stream_ != nullptr) drop_stream(stream_);
}

pa_stream* ApplicationWatch::stream() const {
    return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY ? stream_
                                                                                 : nullptr;
}

void ApplicationWatch::start() {
    // The first data comes with the read callback after the uncork, never from this call.
    started_ = true;
    if (stream() != nullptr) {
        unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
    } else {
        start_silence();  // the application plays nothing yet, or its stream is on the way
    }
}

void ApplicationWatch::stop() {
    started_ = false;
    silence_clock_.stop();
}

void ApplicationWatch::look() {
    if (looking_) {
        look_again_ = true;
        return;
    }
    looking_ = true;
    candidates_.clear();
    pa_operation* operation = pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* self) {
            auto* watch = static_cast<ApplicationWatch*>(self);
            if (eol == 0) {
                const auto name = application_name_of(info->proplist);
                // A paused stream sends nothing: it counts as not playing.
                if (name && info->corked == 0 && same_application(*name, watch->application_)) {
                    watch->candidates_.push_back({info->index, info->sink});
                }
                return;
            }
            if (eol < 0) watch->candidates_.clear();
            watch->choose();
        },
        this);
    if (!operations_.keep(operation)) finish(std::nullopt);
}

void ApplicationWatch::choose() {
    if (candidates_.empty()) {
        finish(std::nullopt);
        return;
    }
    // Stay with the stream already metered while it plays; otherwise the oldest.
    auto chosen = candidates_.begin();
    if (current_) {
        const auto same = std::find_if(candidates_.begin(), candidates_.end(), [&](auto& c) {
            return c.sink_input == current_->sink_input;
        });
        if (same != candidates_.end()) chosen = same;
    }
    chosen_ = ApplicationStream{chosen->sink_input, {}};
    pa_operation* operation = pa_context_get_sink_info_by_index(
        context_, chosen->sink,
        [](pa_context*, const pa_sink_info* info, int eol, void* self) {
            auto* watch = static_cast<ApplicationWatch*>(self);
            if (eol == 0) {
                if (info->monitor_source_name != nullptr) {
                    watch->chosen_.monitor_source = info->monitor_source_name;
                }
                return;
            }
            // No monitor: the output went away meanwhile, and its event comes next.
            if (watch->chosen_.monitor_source.empty()) {
                watch->finish(std::nullopt);
            } else {
                watch->finish(watch->chosen_);
            }
        },
        this);
    if (!operations_.keep(operation)) finish(std::nullopt);
}

void ApplicationWatch::finish(const std::optional<ApplicationStream>& stream) {
    looking_ = false;
    answered_ = true;
    current_ = stream;
    found(stream);
    if (look_again_) {
        look_again_ = false;
        look();
    }
}

void ApplicationWatch::found(const std::optional<ApplicationStream>& stream) {
    if (stream != refused_) refused_.reset();  // a change: what failed may be tried again
    if (stream == attached_ || (stream && stream == refused_)) return;
    detach();
    if (stream) attach(*stream);
}

// A record stream on the monitor of the application's stream; it delivers once ready.
void ApplicationWatch::attach(const ApplicationStream& target) {
    pa_stream* s = new_record_stream(context_);
    if (s == nullptr) {
        refused_ = target;
        return;
    }
    pa_stream_set_monitor_stream(s, target.sink_input);
    pa_stream_set_state_callback(s, &ApplicationWatch::on_stream_state, this);
    pa_stream_set_read_callback(s, &ApplicationWatch::on_readable, this);
    // Not moved elsewhere: it means this one stream or nothing.
    if (!connect_record(s, target.monitor_source.c_str(), buffers_per_fragment_,
                        PA_STREAM_DONT_MOVE)) {
        drop_stream(s);
        refused_ = target;
        return;
    }
    stream_ = s;
    attached_ = target;
}

// Lets the application's stream go; silence is owed meanwhile.
void ApplicationWatch::detach() {
    if (stream_ != nullptr) {
        drop_stream(stream_);
        stream_ = nullptr;
        reader_.stream_gone();
    }
    attached_.reset();
    ready_since_.invalidate();
    if (started_) start_silence();
}

void ApplicationWatch::stream_ready() {
    if (!delivers_our_format(stream_)) {
        refused_ = attached_;
        detach();
        return;
    }
    ready_since_.start();
    if (started_) {
        silence_clock_.stop();
        unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
    }
}

void ApplicationWatch::stream_ended() {
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        reader_.server_lost();
        return;
    }
    // The application's stream ended or moved (the server ends ours with it), or ours alone was
    // ended (from a mixer, say) while the application plays on: silence, and a fresh look at
    // what it plays, which attaches again. Only a stream the server refused before it was ever
    // ready waits for a change of the application's streams.
    const bool was_ready = ready_since_.isValid();
    const bool soon = was_ready && ready_since_.elapsed() < kLookAgainMs;
    if (!was_ready) refused_ = attached_;
    detach();
    if (soon) {
        look_later_.start();
    } else {
        look();
    }
}

void ApplicationWatch::start_silence() {
    if (silence_clock_.isActive()) return;
    silence_since_.start();
    silence_bytes_ = 0;
    silence_clock_.start();
}

// The silence a stream would have brought since the clock started, so holds and decay run on
// as with sound.
void ApplicationWatch::add_silence() {
    const std::uint64_t due = static_cast<std::uint64_t>(silence_since_.nsecsElapsed() / 1000) *
                              kFramesPerSecond / 1'000'000 * kBytesPerFrame;
    const std::uint64_t owed = due - silence_bytes_;
    silence_bytes_ = due;
    if (owed > 0) reader_.silence_due(static_cast<std::size_t>(owed));  // may end the watch
}

void ApplicationWatch::on_stream_state(pa_stream* stream, void* self) {
    auto* watch = static_cast<ApplicationWatch*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        watch->stream_ready();
    } else if (!PA_STREAM_IS_GOOD(state)) {
        watch->stream_ended();
    }
}

void ApplicationWatch::on_readable(pa_stream*, std::size_t, void* self) {
    static_cast<ApplicationWatch*>(self)->reader_.readable();  // may end the watch
}

}  // namespace orvalis
