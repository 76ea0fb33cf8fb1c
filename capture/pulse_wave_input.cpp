// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulse_wave_input.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "application_watch.h"
#include "buffer_filler.h"
#include "pulse_connection.h"
#include "qt_pulse_mainloop.h"
#include "record_switch.h"
#include "return_queue.h"
#include "source_watch.h"
#include "what_to_record.h"

namespace orvalis {

namespace {

PulseInputOptions with_fragment_in_range(PulseInputOptions options) {
    options.buffers_per_fragment = std::clamp<std::uint32_t>(options.buffers_per_fragment, 1, 3);
    return options;
}

// The device: the wave-input operations and their results over one connection, reading either
// a source's record stream (which the switch changes while running) or what the application
// watch records, into the buffers the filler keeps.
class PulseWaveInput final : public PulseCapture,
                             private ApplicationWatch::Reader,
                             private RecordSwitch::Reader {
  public:
    explicit PulseWaveInput(PulseInputOptions options)
        : options_(with_fragment_in_range(std::move(options))),
          application_(application_of(options_.source)),
          source_streams_(*this, options_.buffers_per_fragment) {}
    ~PulseWaveInput() override { disconnect(); }
    PulseWaveInput(const PulseWaveInput&) = delete;
    PulseWaveInput& operator=(const PulseWaveInput&) = delete;

    InputResult query_format(unsigned device, const WaveFormat& format) override {
        if (device != 0) {
            return InputResult::bad_device;
        }
        if (format != WaveFormat{}) {
            return InputResult::bad_format;
        }
        if (open_) {
            return InputResult::ok;  // it is delivering this format right now
        }
        const QDeadlineTimer deadline = setup_deadline();
        if (!connect_context(deadline)) {
            return InputResult::no_server;
        }
        if (following()) {
            setup_answered_ = true;
            return InputResult::ok;  // the stream may not even be playing yet
        }
        // The server converts from whatever the input really runs at, so ask it: a trial
        // stream is refused only when it cannot deliver this format at all.
        watch_sources(deadline);
        const StreamSetup trial = set_up_stream(deadline);
        if (trial.stream != nullptr) {
            drop_stream(trial.stream);
        }
        setup_answered_ =
            trial.result == InputResult::ok || trial.result == InputResult::bad_format;
        return trial.result;
    }

    InputResult open(unsigned device, const WaveFormat& format, WaveInputClient& client) override {
        if (device != 0) {
            return InputResult::bad_device;
        }
        if (format != WaveFormat{}) {
            return InputResult::bad_format;
        }
        if (open_) {
            return InputResult::in_use;
        }
        const QDeadlineTimer deadline = setup_deadline();
        setup_.reset();  // the open is the set-up's last step, whatever it gives
        if (!connect_context(deadline)) {
            disconnect();
            warn("no sound server answered");
            return InputResult::no_server;
        }
        open_failure_.clear();
        watch_sources(deadline);
        if (following()) {
            return open_following(client, deadline);
        }
        StreamSetup setup = set_up_stream(deadline);
        if (setup.stream == nullptr) {
            disconnect();
            if (setup.result == InputResult::no_server) warn("no sound server answered");
            return setup.result;
        }
        source_streams_.take(setup.stream, std::move(setup.source));
        client_ = &client;
        open_ = true;
        return InputResult::ok;
    }

    std::string open_failure() const override { return open_failure_; }

    void record_from(const std::string& source, MissingSource when_missing) override {
        options_.source = source;
        options_.when_missing = when_missing;
        warned_of_choice_ = false;
        if (!open_) {
            application_ = application_of(source);
            return;
        }
        const std::string application(application_of(source));
        if (!application.empty()) {
            follow_application(application);
        } else {
            follow_source();
        }
    }

    std::string recorded_source() const override {
        if (following() || source_streams_.current() == nullptr) return {};
        const char* name = pa_stream_get_device_name(source_streams_.current());
        return name != nullptr ? name : "";
    }

    const ServerSources& offered() const override {
        static const ServerSources none;
        return server_answered() ? source_watch_->sources() : none;
    }

    void on_offered_changed(std::function<void()> changed) override {
        offered_changed_ = std::move(changed);
    }

    InputResult prepare(WaveBuffer* buffer) override {
        if (!open_) {
            return InputResult::not_open;
        }
        if (!server_alive()) {
            return InputResult::no_server;
        }
        mark_prepared(*buffer);
        return InputResult::ok;
    }

    InputResult add(WaveBuffer* buffer) override {
        if (!open_) {
            return InputResult::not_open;
        }
        if (buffer->state == BufferState::unprepared) {
            return InputResult::unprepared;
        }
        if (!server_alive()) {
            return InputResult::no_server;
        }
        // Not filled here: data that waited for a buffer goes in at the next pump, which a
        // buffer added from inside the client's handler is already part of.
        filler_.queue(*buffer);
        return InputResult::ok;
    }

    InputResult start() override {
        if (!open_) {
            return InputResult::not_open;
        }
        if (!server_alive()) {
            return InputResult::no_server;
        }
        // The first data comes with the read callback after the uncork, never from this call.
        started_ = true;
        if (application_watch_) {
            application_watch_->start();
        } else {
            unref(pa_stream_cork(source_streams_.current(), 0, nullptr, nullptr));
        }
        return InputResult::ok;
    }

    InputResult unprepare(WaveBuffer* buffer) override { return unprepare_buffer(open_, *buffer); }

    InputResult reset() override {
        if (!open_) {
            return InputResult::not_open;
        }
        started_ = false;
        if (application_watch_) application_watch_->stop();
        if (server_alive() && delivering()) {
            unref(pa_stream_cork(reading(), 1, nullptr, nullptr));
            unref(pa_stream_flush(reading(), nullptr, nullptr));
            discard_pending();
        }
        give_back_all();
        return InputResult::ok;
    }

    InputResult close() override {
        if (!open_) {
            return InputResult::not_open;
        }
        if (!filler_.empty()) {
            return InputResult::still_queued;
        }
        disconnect();
        return InputResult::ok;
    }

  private:
    // The deadline of the set-up under way, or of one that starts now: an open after a query
    // the server answered starts afresh only when that query was so long ago that its time is up.
    QDeadlineTimer setup_deadline() {
        if (!setup_ || (setup_answered_ && setup_->hasExpired())) {
            setup_ =
                options_.setup_deadline ? options_.setup_deadline() : QDeadlineTimer(kSetupTime);
            setup_answered_ = false;
        }
        return *setup_;
    }

    bool connect_context(const QDeadlineTimer& deadline) {
        if (connection_ && connection_->ready()) {
            return true;
        }
        disconnect();
        connection_ = std::make_unique<PulseConnection>(loop_.api());
        connection_->on_lost([this] { recording_lost(); });
        return connection_->connect(deadline);
    }
    pa_context* context() const { return connection_->context(); }

    // What to record for the user's choice, as far as the server has told.
    RecordDecision decide(NameAnswer answer = NameAnswer::not_asked,
                          std::string server_reason = {}) const {
        RecordRequest request;
        request.source = options_.source;
        request.when_missing = options_.when_missing;
        request.running = open_;
        request.offered = server_answered() ? &source_watch_->sources() : nullptr;
        request.answer = answer;
        request.server_reason = std::move(server_reason);
        return what_to_record(request);
    }

    // The decision's warning, told once a choice: the format query and the open both decide.
    void warn_once(const RecordDecision& decision) {
        if (decision.warning.empty() || warned_of_choice_) return;
        warned_of_choice_ = true;
        warn(decision.warning);
    }

    struct StreamSetup {
        pa_stream* stream = nullptr;  // corked and ready; null when it failed, as `result` says
        InputResult result = InputResult::ok;
        std::string source;  // what it asked for; empty for none named
    };

    // A corked record stream on the chosen source, ready; or none, and the reason.
    StreamSetup set_up_stream(const QDeadlineTimer& deadline) {
        const RecordDecision decision = decide();
        warn_once(decision);
        const std::string& name = decision.record;
        const RecordSetup setup =
            set_up_record_stream(context(), name.empty() ? nullptr : name.c_str(),
                                 options_.buffers_per_fragment, deadline);
        switch (setup.outcome) {
            case RecordSetup::Outcome::ready:
                // PipeWire's service records the default input for a name it does not know.
                if (!still_offered(name)) {
                    drop_stream(setup.stream);
                    return {nullptr, result_of_refusal(PA_ERR_NOENTITY), {}};
                }
                return {setup.stream, InputResult::ok, name};
            case RecordSetup::Outcome::not_made:
            case RecordSetup::Outcome::other_format:
                return {nullptr, InputResult::bad_format, {}};
            case RecordSetup::Outcome::refused:
                return {nullptr, result_of_refusal(setup.error), {}};
            case RecordSetup::Outcome::server_gone:
            case RecordSetup::Outcome::no_answer:
                return {nullptr, InputResult::no_server, {}};
        }
        return {nullptr, InputResult::error, {}};
    }

    // Why the server would not record from the chosen source. A name it does not know, or one
    // that it refuses outright (PulseAudio takes only ASCII letters, digits, '.', '-' and '_', and
    // not too many), means there is no such device: the rest of the request is always valid, so
    // invalid means the name.
    InputResult result_of_refusal(int pa_error) {
        if (pa_error == PA_ERR_NOENTITY || pa_error == PA_ERR_INVALID) {
            const RecordDecision decision =
                pa_error == PA_ERR_NOENTITY
                    ? decide(NameAnswer::no_such_source)
                    : decide(NameAnswer::name_refused, pa_strerror(pa_error));
            if (decision.fails) {
                open_failure_ = decision.open_failure;
                warn_once(decision);
                return InputResult::bad_device;
            }
        }
        return result_of(pa_error);
    }

    static InputResult result_of(int pa_error) {
        switch (pa_error) {
            case PA_ERR_NOENTITY:
                return InputResult::bad_device;
            case PA_ERR_NOTSUPPORTED:
            case PA_ERR_INVALID:
                return InputResult::bad_format;
            case PA_ERR_ACCESS:
            case PA_ERR_BUSY:
            case PA_ERR_EXIST:
                return InputResult::in_use;
            case PA_ERR_CONNECTIONREFUSED:
            case PA_ERR_CONNECTIONTERMINATED:
                return InputResult::no_server;
            default:
                return InputResult::error;
        }
    }

    void warn(const std::string& message) const {
        if (options_.warn) options_.warn(message);
    }

    bool following() const { return !application_.empty(); }

    // The watch of what the server offers, from the first open on; without its answer the
    // names are taken as they are.
    void watch_sources(const QDeadlineTimer& deadline) {
        if (source_watch_) return;
        source_watch_ = std::make_unique<SourceWatch>();
        source_watch_->on_changed([this] { sources_changed(); });
        source_watch_->start(deadline);
    }
    bool server_answered() const { return source_watch_ && source_watch_->answered(); }

    // What the server offers changed: a followed default moves, a source that was not there
    // is recorded once it is.
    void sources_changed() {
        if (open_ && !following()) follow_source();
        if (offered_changed_) offered_changed_();
    }

    void follow_source() {
        const RecordDecision decision = decide();
        warn_once(decision);
        source_streams_.switch_to(context(), decision.record);
    }

    // Another application's sound from now on: silence until its stream is found.
    void follow_application(const std::string& application) {
        application_watch_.reset();  // before the new watch takes the context's subscription
        source_streams_.clear();
        forget_peeked();
        application_ = application;
        ApplicationWatch::Reader& reader = *this;
        application_watch_ = std::make_unique<ApplicationWatch>(
            context(), application_, options_.buffers_per_fragment, reader);
        if (started_) application_watch_->start();
    }

    // Meters one application's playback stream, through the watch; the open succeeds whether
    // it plays or not.
    InputResult open_following(WaveInputClient& client, const QDeadlineTimer& deadline) {
        client_ = &client;
        ApplicationWatch::Reader& reader = *this;
        application_watch_ = std::make_unique<ApplicationWatch>(
            context(), application_, options_.buffers_per_fragment, reader);
        run_until(deadline, [this] {
            return application_watch_->answered() ||
                   pa_context_get_state(context()) != PA_CONTEXT_READY;
        });
        if (pa_context_get_state(context()) != PA_CONTEXT_READY) {
            disconnect();
            return InputResult::no_server;
        }
        if (!application_watch_->answered()) {
            disconnect();
            return InputResult::error;
        }
        if (!application_watch_->attached()) warn(silent_application_warning(application_));
        open_ = true;
        return InputResult::ok;
    }

    void disconnect() {
        application_watch_.reset();  // before the context it uses
        source_streams_.clear();
        source_watch_.reset();
        connection_.reset();
        returns_.drop();
        open_ = false;
        started_ = false;
        peeked_ = false;
        filler_.clear();
    }

    // The record stream read from now: the source's, or the one the watch records with.
    pa_stream* reading() const {
        if (following()) return application_watch_ ? application_watch_->stream() : nullptr;
        return source_streams_.current();
    }

    // The server answers and, unless the meter follows an application (whose streams come
    // and go), the record stream is there.
    bool server_alive() const {
        return connection_ && connection_->ready() && (following() || delivering());
    }
    bool delivering() const {
        const pa_stream* s = reading();
        return s != nullptr && pa_stream_get_state(s) == PA_STREAM_READY;
    }

    // Moves what the server has sent into the queued buffers, oldest first, and hands each one
    // that is full to the client at once. With no buffer queued the data stays where it is, in
    // libpulse's record queue (as large as the server allows), until the next read callback
    // finds a buffer again.
    void pump() {
        // The client's handler runs inside this loop and queues its next buffer here; the loop
        // goes on filling it rather than starting a second one.
        if (pumping_) return;
        pumping_ = true;
        while (started_ && !filler_.empty() && server_alive() && delivering()) {
            pa_stream* s = reading();
            // Asked first, so that a wake-up ends without a peek that finds nothing.
            const std::size_t readable = pa_stream_readable_size(s);
            if (!peeked_ && (readable == 0 || readable == static_cast<std::size_t>(-1))) break;
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            peeked_ = true;
            // Dropped once all of it is in, before the full buffer goes back: the client may
            // close the device from its handler.
            if (filler_.take({static_cast<const std::uint8_t*>(data), bytes})) {
                finish_fragment();
            }
            hand_back_if_full();  // may close the device: the loop checks again
        }
        pumping_ = false;
    }

    void hand_back_if_full() {
        if (WaveBuffer* full = filler_.take_full()) client_->buffer_done(full);
    }

    void finish_fragment() {
        pa_stream_drop(reading());
        forget_peeked();
    }

    // The fragment peeked is done with, or went with its stream.
    void forget_peeked() {
        peeked_ = false;
        filler_.forget_fragment();
    }

    // Throws away what reached us before a reset, so a later start begins with fresh data.
    void discard_pending() {
        if (peeked_) {
            finish_fragment();
        }
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_peek(reading(), &data, &bytes) == 0 && bytes > 0) {
            pa_stream_drop(reading());
        }
    }

    // Every queued buffer back from the event loop, the partly filled one first.
    void give_back_all() {
        for (WaveBuffer* buffer : filler_.take_all()) returns_.post(*client_, buffer);
    }

    // The server went away or dropped the stream: the queued buffers come back, so the next
    // replacement's prepare reports it.
    void recording_lost() {
        if (!open_) {
            return;
        }
        started_ = false;
        if (application_watch_) application_watch_->stop();
        forget_peeked();
        give_back_all();
    }

    // What the application watch tells.
    void readable() override { pump(); }
    // Into the queued buffers while the watch has no stream to read; with no buffer queued it
    // is not kept.
    void silence_due(std::size_t bytes) override {
        while (bytes > 0 && started_ && !filler_.empty() && server_alive() && !delivering()) {
            bytes -= filler_.add_silence(bytes);
            hand_back_if_full();  // may close the device: the loop checks again
        }
    }
    void stream_gone() override { forget_peeked(); }
    void server_lost() override { recording_lost(); }

    // What the record switch tells (readable() as above).
    void stream_lost() override { recording_lost(); }
    // The server lists `name`, or it is none to look for (none named, or no answer to look in).
    bool still_offered(const std::string& name) const override {
        return name.empty() || !server_answered() ||
               !offered_as(source_watch_->sources(), name).empty();
    }
    void switched() override {
        application_watch_.reset();
        application_.clear();
        forget_peeked();
        if (started_) unref(pa_stream_cork(source_streams_.current(), 0, nullptr, nullptr));
    }
    void switch_failed(const std::string& name) override {
        if (pa_context_get_state(context()) == PA_CONTEXT_READY) {
            warn(switch_failed_warning(name));
        }
    }

    QtPulseMainloop loop_;  // first made, last gone: the connection and streams live on it
    PulseInputOptions options_;
    std::string application_;        // the application followed; empty for a source
    bool warned_of_choice_ = false;  // the decision's warning was told for this choice
    std::string open_failure_;       // why the last open failed, for the user
    // The set-up under way: from the first query or open until an open ends.
    std::optional<QDeadlineTimer> setup_;
    bool setup_answered_ = false;  // its query had the server's answer
    std::unique_ptr<PulseConnection> connection_;
    std::unique_ptr<SourceWatch> source_watch_;  // from the first open until the close
    std::function<void()> offered_changed_;
    std::unique_ptr<ApplicationWatch> application_watch_;  // while following an application
    RecordSwitch source_streams_;                          // a source's record streams, while open
    WaveInputClient* client_ = nullptr;
    BufferFiller filler_;
    ReturnQueue returns_;  // what a reset or a lost server gives back
    bool pumping_ = false;
    bool peeked_ = false;  // a fragment is peeked and not yet dropped
    bool open_ = false;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<PulseCapture> make_pulse_wave_input(const PulseInputOptions& options) {
    return std::make_unique<PulseWaveInput>(options);
}

}  // namespace orvalis
