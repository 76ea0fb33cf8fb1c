// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulse_wave_input.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application_watch.h"
#include "buffer_filler.h"
#include "closest_name.h"
#include "pulse_connection.h"
#include "qt_pulse_mainloop.h"
#include "return_queue.h"
#include "source_watch.h"
#include "terminal_text.h"

namespace orvalis {

namespace {

// A name the user gave, quoted for one line of a warning: its control characters escaped, and a
// long one cut (at a character's start) with its length given.
std::string quoted(std::string_view name) {
    constexpr std::size_t kShown = 160;
    if (name.size() <= kShown) return '"' + terminal_text(name) + '"';
    std::size_t cut = kShown;
    while (cut > kShown - 3 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return '"' + terminal_text(name.substr(0, cut)) + "\u2026\" (" + std::to_string(name.size()) +
           " bytes)";
}

// The device: the wave-input operations and their results over one connection, reading either
// the record stream of a source or what the application watch records, into the buffers the
// filler keeps.
class PulseWaveInput final : public PulseCapture, private ApplicationWatch::Reader {
  public:
    explicit PulseWaveInput(PulseInputOptions options) : options_(std::move(options)) {
        options_.buffers_per_fragment =
            std::clamp<std::uint32_t>(options_.buffers_per_fragment, 1, 3);
        application_ = application_of(options_.source);
    }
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
        InputResult why = InputResult::ok;
        watch_sources(deadline);
        pa_stream* trial = connect_stream(why, deadline);
        if (trial != nullptr) {
            drop_stream(trial);
        }
        setup_answered_ = why == InputResult::ok || why == InputResult::bad_format;
        return why;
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
        InputResult why = InputResult::ok;
        stream_ = connect_stream(why, deadline);
        if (stream_ == nullptr) {
            disconnect();
            if (why == InputResult::no_server) warn("no sound server answered");
            return why;
        }
        take_stream();
        client_ = &client;
        open_ = true;
        return InputResult::ok;
    }

    std::string open_failure() const override { return open_failure_; }

    void record_from(const std::string& source, MissingSource when_missing) override {
        options_.source = source;
        options_.when_missing = when_missing;
        reported_name_ = false;
        if (!open_) {
            application_ = application_of(source);
            return;
        }
        const std::string application = application_of(source);
        if (!application.empty()) {
            follow_application(application);
        } else {
            follow_source();
        }
    }

    std::string recorded_source() const override {
        if (following() || stream_ == nullptr) return {};
        const char* name = pa_stream_get_device_name(stream_);
        return name != nullptr ? name : "";
    }

    const ServerSources& offered() const override {
        static const ServerSources none;
        return sources_ && sources_->answered() ? sources_->sources() : none;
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
        if (watch_) {
            watch_->start();
        } else {
            unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
        }
        return InputResult::ok;
    }

    InputResult unprepare(WaveBuffer* buffer) override { return unprepare_buffer(open_, *buffer); }

    InputResult reset() override {
        if (!open_) {
            return InputResult::not_open;
        }
        started_ = false;
        if (watch_) watch_->stop();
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
        connection_->on_lost([this] { lost(); });
        return connection_->connect(deadline);
    }
    pa_context* context() const { return connection_->context(); }

    // A corked record stream on the chosen input, ready; or null with the reason in `why`.
    pa_stream* connect_stream(InputResult& why, const QDeadlineTimer& deadline) {
        const std::string name = source_to_record();
        // No name unless the user gave one: the server's memory of where the stream was moved
        // applies only to a stream that names no device.
        const RecordSetup setup =
            set_up_record_stream(context(), name.empty() ? nullptr : name.c_str(),
                                 options_.buffers_per_fragment, deadline);
        switch (setup.outcome) {
            case RecordSetup::Outcome::ready:
                why = InputResult::ok;
                // PipeWire's service records the default input for a name it does not know.
                if (!listed(name)) {
                    drop_stream(setup.stream);
                    why = refused(PA_ERR_NOENTITY);
                    return nullptr;
                }
                recording_ = name;
                break;
            case RecordSetup::Outcome::not_made:
            case RecordSetup::Outcome::other_format:
                why = InputResult::bad_format;
                break;
            case RecordSetup::Outcome::refused:
                why = refused(setup.error);
                break;
            case RecordSetup::Outcome::server_gone:
            case RecordSetup::Outcome::no_answer:
                why = InputResult::no_server;
                break;
        }
        return setup.stream;
    }

    // Why the server would not record from the chosen input. A name it does not know, or one
    // that it refuses outright (PulseAudio takes only ASCII letters, digits, '.', '-' and '_', and
    // not too many), means there is no such device, and the warning says which name and why: the
    // rest of the request is always valid, so invalid means the name.
    InputResult refused(int pa_error) {
        const bool named = !options_.source.empty();
        if (!named || (pa_error != PA_ERR_NOENTITY && pa_error != PA_ERR_INVALID)) {
            return reason(pa_error);
        }
        const std::string name = quoted(options_.source);
        const std::optional<std::string> meant = meant_source();
        const std::string listing = "orvalis --list-sources lists them";
        open_failure_ = "The sound server has no source named " + name + ". " +
                        (meant ? "Did you mean " + *meant + "? " : "") + listing + ".";
        if (!reported_name_) {
            reported_name_ = true;  // the format query and the open both try it
            const std::string hint =
                "; " + (meant ? "did you mean " + *meant + "? " : "") + listing;
            if (pa_error == PA_ERR_NOENTITY) {
                warn("the sound server has no source named " + name + hint);
            } else {
                warn("the sound server refuses the source name " + name + ": " +
                     pa_strerror(pa_error) + hint);
            }
        }
        return InputResult::bad_device;
    }

    // The source the user probably meant by a name the server does not have, quoted: among
    // those --list-sources prints (applications aside: any name opens as one) and the two
    // defaults where they name a source; never the name itself.
    std::optional<std::string> meant_source() const {
        if (!heard()) return std::nullopt;
        const ServerSources& known = sources_->sources();
        std::vector<NamedEntry> entries;
        if (!known.default_source.empty()) entries.push_back({kDefaultSourceName, {}});
        if (!known.default_monitor.empty()) entries.push_back({kDefaultMonitorName, {}});
        for (const PulseSource& s : known.sources) {
            if (s.plays_on.empty()) entries.push_back({s.name, s.description});
        }
        const std::optional<std::string_view> meant = closest_name(options_.source, entries);
        if (!meant || *meant == options_.source) return std::nullopt;
        return quoted(*meant);
    }

    static InputResult reason(int pa_error) {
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

    static std::string application_of(const std::string& source) {
        if (!source.starts_with(kApplicationSourcePrefix)) return {};
        return source.substr(kApplicationSourcePrefix.size());
    }

    // The watch of what the server offers, from the first open on; without its answer the
    // names are taken as they are.
    void watch_sources(const QDeadlineTimer& deadline) {
        if (sources_) return;
        sources_ = std::make_unique<SourceWatch>();
        sources_->on_changed([this] { sources_changed(); });
        sources_->start(deadline);
    }
    bool heard() const { return sources_ && sources_->answered(); }

    // The name the record stream asks the server for (empty: none named): a special name as the
    // server last resolved it, and a source it does not have (or a special name it resolves to
    // nothing) as `when_missing` says. A source that goes while the meter runs has the default
    // input metered until it is back, whatever `when_missing` says: that only decides the open.
    std::string source_to_record() {
        const std::string& choice = options_.source;
        if (choice.empty() || !heard()) return choice;
        const std::string there = offered_as(choice);
        if (!there.empty()) return there;
        if (options_.when_missing == MissingSource::fail_open && !open_) return choice;
        if (!reported_name_) {
            reported_name_ = true;
            warn("the sound server has no source named " + quoted(choice) +
                 "; the meter meters the default input until it has");
        }
        return {};
    }

    // The source the server offers for `name` as last heard: a special name resolved, or the
    // name itself; empty when there is none (a special name other than the two defaults never
    // names a source).
    std::string offered_as(const std::string& name) const {
        const ServerSources& known = sources_->sources();
        if (name == kDefaultMonitorName) return known.default_monitor;
        if (name == kDefaultSourceName) return known.default_source;
        return known.find(name) != nullptr ? name : std::string();
    }

    // The server lists `name`, or it is none to look for (none named, or no answer to look in).
    bool listed(const std::string& name) const {
        return name.empty() || !heard() || !offered_as(name).empty();
    }

    void take_stream() {
        pa_stream_set_state_callback(stream_, &PulseWaveInput::on_stream_state, this);
        pa_stream_set_read_callback(stream_, &PulseWaveInput::on_readable, this);
    }

    // What the server offers changed: a followed default moves, a source that was not there
    // is recorded once it is.
    void sources_changed() {
        if (open_ && !following()) follow_source();
        if (offered_changed_) offered_changed_();
    }

    void follow_source() {
        const std::string name = source_to_record();
        if (next_ != nullptr && name == next_name_) return;  // on its way
        if (!following() && stream_ != nullptr && name == recording_) {
            drop_next();
            return;
        }
        switch_to(name);
    }

    // Another application's sound from now on: silence until its stream is found.
    void follow_application(const std::string& application) {
        drop_next();
        watch_.reset();  // before the new watch takes the context's subscription
        if (stream_ != nullptr) {
            drop_stream(stream_);
            stream_ = nullptr;
            recording_.clear();
        }
        peeked_ = false;
        filler_.forget_fragment();
        application_ = application;
        ApplicationWatch::Reader& reader = *this;
        watch_ = std::make_unique<ApplicationWatch>(context(), application_,
                                                    options_.buffers_per_fragment, reader);
        if (started_) watch_->start();
    }

    // A record stream on `name` (empty: none named), which takes over once it delivers; what is
    // recorded meanwhile goes on.
    void switch_to(const std::string& name) {
        drop_next();
        pa_stream* s = new_record_stream(context());
        if (s == nullptr) return;
        pa_stream_set_state_callback(s, &PulseWaveInput::on_next_state, this);
        if (!connect_record(s, name.empty() ? nullptr : name.c_str(),
                            options_.buffers_per_fragment)) {
            drop_stream(s);
            return;
        }
        next_ = s;
        next_name_ = name;
    }

    void next_ready() {
        if (!delivers_our_format(next_) || !listed(next_name_)) {
            next_failed();
            return;
        }
        watch_.reset();
        application_.clear();
        if (stream_ != nullptr) drop_stream(stream_);
        peeked_ = false;
        filler_.forget_fragment();
        stream_ = next_;
        next_ = nullptr;
        recording_ = next_name_;
        take_stream();
        if (started_) unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
    }

    void next_failed() {
        if (pa_context_get_state(context()) == PA_CONTEXT_READY) {
            warn("the sound server would not record from " +
                 (next_name_.empty() ? std::string("the default input") : quoted(next_name_)) +
                 "; the meter goes on with what it meters");
        }
        drop_next();
    }

    void drop_next() {
        if (next_ == nullptr) return;
        drop_stream(next_);
        next_ = nullptr;
        next_name_.clear();
    }

    static void on_next_state(pa_stream* s, void* self) {
        auto* device = static_cast<PulseWaveInput*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) {
            device->next_ready();
        } else if (!PA_STREAM_IS_GOOD(state)) {
            device->next_failed();
        }
    }

    // Meters one application's playback stream, through the watch; the open succeeds whether
    // it plays or not.
    InputResult open_following(WaveInputClient& client, const QDeadlineTimer& deadline) {
        client_ = &client;
        ApplicationWatch::Reader& reader = *this;
        watch_ = std::make_unique<ApplicationWatch>(context(), application_,
                                                    options_.buffers_per_fragment, reader);
        run_until(deadline, [this] {
            return watch_->answered() || pa_context_get_state(context()) != PA_CONTEXT_READY;
        });
        if (pa_context_get_state(context()) != PA_CONTEXT_READY) {
            disconnect();
            return InputResult::no_server;
        }
        if (!watch_->answered()) {
            disconnect();
            return InputResult::error;
        }
        if (!watch_->attached()) {
            warn("no application named " + quoted(application_) +
                 " is playing; the meter shows silence until it plays");
        }
        open_ = true;
        return InputResult::ok;
    }

    void disconnect() {
        watch_.reset();  // before the context it uses
        drop_next();
        if (stream_ != nullptr) {
            drop_stream(stream_);
            stream_ = nullptr;
        }
        recording_.clear();
        sources_.reset();
        connection_.reset();
        returns_.drop();
        open_ = false;
        started_ = false;
        peeked_ = false;
        filler_.clear();
    }

    // The record stream read from now: the source's, or the one the watch records with.
    pa_stream* reading() const {
        if (following()) return watch_ ? watch_->stream() : nullptr;
        return stream_;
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
    void lost() {
        if (!open_) {
            return;
        }
        started_ = false;
        if (watch_) watch_->stop();
        peeked_ = false;
        filler_.forget_fragment();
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
    void stream_gone() override {
        peeked_ = false;
        filler_.forget_fragment();
    }
    void server_lost() override { lost(); }

    // The source's record stream; the default input's is ready before it is used.
    static void on_stream_state(pa_stream* s, void* self) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            static_cast<PulseWaveInput*>(self)->lost();
        }
    }
    static void on_readable(pa_stream*, std::size_t, void* self) {
        static_cast<PulseWaveInput*>(self)->pump();
    }

    QtPulseMainloop loop_;  // first made, last gone: the connection and streams live on it
    PulseInputOptions options_;
    std::string application_;  // the application followed; empty for a source
    bool reported_name_ = false;
    std::string open_failure_;  // why the last open failed, for the user
    // The set-up under way: from the first query or open until an open ends.
    std::optional<QDeadlineTimer> setup_;
    bool setup_answered_ = false;  // its query had the server's answer
    std::unique_ptr<PulseConnection> connection_;
    std::unique_ptr<SourceWatch> sources_;  // from the first open until the close
    std::function<void()> offered_changed_;
    std::unique_ptr<ApplicationWatch> watch_;  // while following an application
    pa_stream* stream_ = nullptr;              // the source's record stream, while open
    std::string recording_;                    // the name stream_ asked for; empty for none
    pa_stream* next_ = nullptr;                // the stream that takes over once ready
    std::string next_name_;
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
