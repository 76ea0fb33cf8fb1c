// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulse_wave_input.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "application_watch.h"
#include "qt_pulse_mainloop.h"
#include "return_queue.h"
#include "terminal_text.h"

namespace orvalis {

namespace {

constexpr const char* kName = "Orvalis";
constexpr std::uint32_t kBufferBytes = 4400;  // one buffer: data arrives every 24.94 ms
constexpr std::uint32_t kBytesPerSecond = 176400;
// How long a connection or stream set-up may take before it counts as refused.
constexpr int kSetupTimeoutMs = 5000;
// A record stream on an application's stream that ends sooner than this after it was ready is
// made again only after this long: a server that ends each one at once is not asked again and
// again as fast as it answers.
constexpr int kLookAgainMs = 1000;

constexpr pa_sample_spec kSpec = {PA_SAMPLE_S16LE, 44100, 2};

bool is_supported(const WaveFormat& f) {
    return f.format_tag == 1 && f.channels == 2 && f.samples_per_sec == 44100 &&
           f.bits_per_sample == 16 && f.block_align == 4 && f.avg_bytes_per_sec == 176400;
}

void unref(pa_operation* op) {
    if (op != nullptr) {
        pa_operation_unref(op);
    }
}

// A name the user gave, quoted for one line of stderr: its control characters escaped, and a
// long one cut (at a character's start) with its length given.
std::string quoted(std::string_view name) {
    constexpr std::size_t kShown = 160;
    if (name.size() <= kShown) return '"' + terminal_text(name) + '"';
    std::size_t cut = kShown;
    while (cut > kShown - 3 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return '"' + terminal_text(name.substr(0, cut)) + "\u2026\" (" + std::to_string(name.size()) +
           " bytes)";
}

class PulseWaveInput final : public WaveInput {
  public:
    explicit PulseWaveInput(PulseInputOptions options) : options_(std::move(options)) {
        options_.buffers_per_fragment =
            std::clamp<std::uint32_t>(options_.buffers_per_fragment, 1, 3);
        if (options_.source.starts_with(kApplicationSourcePrefix)) {
            application_ = options_.source.substr(kApplicationSourcePrefix.size());
        }
        // Silence comes in the pieces a stream would bring, at the same pace.
        silence_clock_.setTimerType(Qt::PreciseTimer);
        silence_clock_.setInterval(static_cast<int>(
            (kBufferBytes * options_.buffers_per_fragment * 1000 + kBytesPerSecond / 2) /
            kBytesPerSecond));
        QObject::connect(&silence_clock_, &QTimer::timeout, [this] { add_silence(); });
        look_later_.setSingleShot(true);
        look_later_.setInterval(kLookAgainMs);
        QObject::connect(&look_later_, &QTimer::timeout, [this] {
            if (watch_) watch_->look();
        });
    }
    ~PulseWaveInput() override { disconnect(); }
    PulseWaveInput(const PulseWaveInput&) = delete;
    PulseWaveInput& operator=(const PulseWaveInput&) = delete;

    MMRESULT query_format(unsigned device, const WaveFormat& format) override {
        if (device != 0) {
            return MMSYSERR_BADDEVICEID;
        }
        if (!is_supported(format)) {
            return WAVERR_BADFORMAT;
        }
        if (open_) {
            return MMSYSERR_NOERROR;  // it is delivering this format right now
        }
        if (!connect_context()) {
            return MMSYSERR_NODRIVER;
        }
        if (following()) {
            return MMSYSERR_NOERROR;  // the stream may not even be playing yet
        }
        // The server converts from whatever the input really runs at, so ask it: a trial
        // stream is refused only when it cannot deliver this format at all.
        MMRESULT why = MMSYSERR_NOERROR;
        pa_stream* trial = connect_stream(why);
        if (trial != nullptr) {
            drop(trial);
        }
        return why;
    }

    MMRESULT open(unsigned device, const WaveFormat& format, WaveInputClient& client) override {
        if (device != 0) {
            return MMSYSERR_BADDEVICEID;
        }
        if (!is_supported(format)) {
            return WAVERR_BADFORMAT;
        }
        if (open_) {
            return MMSYSERR_ALLOCATED;
        }
        if (!connect_context()) {
            disconnect();
            return MMSYSERR_NODRIVER;
        }
        if (following()) {
            return open_following(client);
        }
        MMRESULT why = MMSYSERR_NOERROR;
        stream_ = connect_stream(why);
        if (stream_ == nullptr) {
            disconnect();
            return why;
        }
        pa_stream_set_state_callback(stream_, &PulseWaveInput::on_stream_state, this);
        pa_stream_set_read_callback(stream_, &PulseWaveInput::on_readable, this);
        client_ = &client;
        open_ = true;
        return MMSYSERR_NOERROR;
    }

    MMRESULT prepare(WaveHeader* header) override {
        if (!open_) {
            return MMSYSERR_INVALHANDLE;
        }
        if (!server_alive()) {
            return MMSYSERR_NODRIVER;
        }
        header->flags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT add(WaveHeader* header) override {
        if (!open_) {
            return MMSYSERR_INVALHANDLE;
        }
        if ((header->flags & WHDR_PREPARED) == 0) {
            return WAVERR_UNPREPARED;
        }
        if (!server_alive()) {
            return MMSYSERR_NODRIVER;
        }
        header->bytes_recorded = 0;
        header->flags = (header->flags & ~WHDR_DONE) | WHDR_INQUEUE;
        // Not filled here: data that waited for a buffer goes in at the next pump, which a
        // buffer added from inside the client's handler is already part of.
        queue_.push_back(header);
        return MMSYSERR_NOERROR;
    }

    MMRESULT start() override {
        if (!open_) {
            return MMSYSERR_INVALHANDLE;
        }
        if (!server_alive()) {
            return MMSYSERR_NODRIVER;
        }
        // The first data comes with the read callback after the uncork, never from this call.
        started_ = true;
        if (delivering()) {
            unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
        } else {
            start_silence();  // the application plays nothing yet, or its stream is on the way
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT unprepare(WaveHeader* header) override { return unprepare_header(open_, *header); }

    MMRESULT reset() override {
        if (!open_) {
            return MMSYSERR_INVALHANDLE;
        }
        started_ = false;
        silence_clock_.stop();
        if (server_alive() && delivering()) {
            unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
            unref(pa_stream_flush(stream_, nullptr, nullptr));
            discard_pending();
        }
        give_back_all();
        return MMSYSERR_NOERROR;
    }

    MMRESULT close() override {
        if (!open_) {
            return MMSYSERR_INVALHANDLE;
        }
        if (!queue_.empty()) {
            return WAVERR_STILLPLAYING;
        }
        disconnect();
        return MMSYSERR_NOERROR;
    }

  private:
    // Runs Qt's loop, and libpulse's callbacks with it, until `done` or the set-up time is over.
    template <typename Done>
    static void run_until(Done done) {
        orvalis::run_until(QDeadlineTimer(kSetupTimeoutMs), done);
    }

    bool connect_context() {
        if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) {
            return true;
        }
        disconnect();
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kName);
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
        context_ = pa_context_new_with_proplist(loop_.api(), kName, props);
        pa_proplist_free(props);
        if (context_ == nullptr) {
            return false;
        }
        pa_context_set_state_callback(context_, &PulseWaveInput::on_context_state, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        run_until([this] {
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                   pa_context_get_state(context_) == PA_CONTEXT_READY;
        });
        return pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    // The meter's stream, not yet connected: named "Orvalis", for production, in our format.
    pa_stream* new_record_stream() {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
        pa_stream* s = pa_stream_new_with_proplist(context_, kName, &kSpec, nullptr, props);
        pa_proplist_free(props);
        return s;
    }

    // A corked record stream on the chosen input, ready; or null with the reason in `why`.
    pa_stream* connect_stream(MMRESULT& why) {
        pa_stream* s = new_record_stream();
        if (s == nullptr) {
            why = WAVERR_BADFORMAT;
            return nullptr;
        }
        const pa_buffer_attr attr = buffer_attributes();
        // Adjusting the latency makes the input (and a monitored sink) run in fragments of
        // this size; otherwise data can come in bursts seconds apart.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        // No name unless the user gave one: the server's memory of where the stream was moved
        // applies only to a stream that names no device.
        const char* device = options_.source.empty() ? nullptr : options_.source.c_str();
        if (pa_stream_connect_record(s, device, &attr, flags) >= 0) {
            run_until([s] {
                return !PA_STREAM_IS_GOOD(pa_stream_get_state(s)) ||
                       pa_stream_get_state(s) == PA_STREAM_READY;
            });
        }
        if (pa_stream_get_state(s) != PA_STREAM_READY) {
            why = PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))
                      ? refused(pa_context_errno(context_))
                      : MMSYSERR_NODRIVER;
            drop(s);
            return nullptr;
        }
        if (!pa_sample_spec_equal(pa_stream_get_sample_spec(s), &kSpec)) {
            why = WAVERR_BADFORMAT;
            drop(s);
            return nullptr;
        }
        why = MMSYSERR_NOERROR;
        return s;
    }

    // Why the server would not record from the chosen input. A name it does not know, or one
    // that it refuses outright (PulseAudio takes only ASCII letters, digits, '.', '-' and '_', and
    // not too many), means there is no such device, and stderr says which name and why: the
    // rest of the request is always valid, so invalid means the name.
    MMRESULT refused(int pa_error) {
        const bool named = !options_.source.empty();
        if (!named || (pa_error != PA_ERR_NOENTITY && pa_error != PA_ERR_INVALID)) {
            return reason(pa_error);
        }
        if (!reported_name_) {
            reported_name_ = true;  // the format query and the open both try it
            const std::string name = quoted(options_.source);
            if (pa_error == PA_ERR_NOENTITY) {
                std::fprintf(stderr, "orvalis: the sound server has no source named %s\n",
                             name.c_str());
            } else {
                std::fprintf(stderr, "orvalis: the sound server refuses the source name %s: %s\n",
                             name.c_str(), pa_strerror(pa_error));
            }
        }
        return MMSYSERR_BADDEVICEID;
    }

    bool following() const { return !application_.empty(); }

    // Meters one application's playback stream: the watch tells which stream that is, now and
    // after every change; until there is one, and between its streams, the meter gets silence.
    MMRESULT open_following(WaveInputClient& client) {
        client_ = &client;
        watch_ = std::make_unique<ApplicationWatch>(
            context_, application_,
            [this](const std::optional<ApplicationStream>& found) { follow(found); });
        run_until([this] {
            return watch_->answered() || pa_context_get_state(context_) != PA_CONTEXT_READY;
        });
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            disconnect();
            return MMSYSERR_NODRIVER;
        }
        if (!watch_->answered()) {
            disconnect();
            return MMSYSERR_ERROR;
        }
        if (!attached_) {
            std::fprintf(stderr,
                         "orvalis: no application named %s is playing; the meter shows "
                         "silence until it plays\n",
                         quoted(application_).c_str());
        }
        open_ = true;
        return MMSYSERR_NOERROR;
    }

    void follow(const std::optional<ApplicationStream>& found) {
        if (found != refused_) refused_.reset();  // a change: what failed may be tried again
        if (found == attached_ || (found && found == refused_)) return;
        detach();
        if (found) attach(*found);
    }

    // A record stream on the monitor of the application's stream; it delivers once ready.
    void attach(const ApplicationStream& target) {
        pa_stream* s = new_record_stream();
        if (s == nullptr) {
            refused_ = target;
            return;
        }
        pa_stream_set_monitor_stream(s, target.sink_input);
        const pa_buffer_attr attr = buffer_attributes();
        // Not moved elsewhere: it means this one stream or nothing.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        pa_stream_set_state_callback(s, &PulseWaveInput::on_stream_state, this);
        pa_stream_set_read_callback(s, &PulseWaveInput::on_readable, this);
        if (pa_stream_connect_record(s, target.monitor_source.c_str(), &attr, flags) < 0) {
            drop(s);
            refused_ = target;
            return;
        }
        stream_ = s;
        attached_ = target;
    }

    // Lets the application's stream go; the meter gets silence meanwhile.
    void detach() {
        if (stream_ != nullptr) {
            drop(stream_);
            stream_ = nullptr;
        }
        peeked_ = false;  // the peeked fragment went with the stream
        fragment_used_ = 0;
        attached_.reset();
        ready_since_.invalidate();
        if (started_) start_silence();
    }

    void stream_ready() {
        if (!following()) return;  // the default input's stream is ready before it is used
        if (!pa_sample_spec_equal(pa_stream_get_sample_spec(stream_), &kSpec)) {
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

    void stream_ended() {
        if (following() && pa_context_get_state(context_) == PA_CONTEXT_READY) {
            // The application's stream ended or moved (the server ends ours with it), or ours
            // alone was ended (from a mixer, say) while the application plays on: silence, and
            // a fresh look at what it plays, which attaches again. Only a stream the server
            // refused before it was ever ready waits for a change of the application's streams.
            const bool was_ready = ready_since_.isValid();
            const bool soon = was_ready && ready_since_.elapsed() < kLookAgainMs;
            if (!was_ready) refused_ = attached_;
            detach();
            if (soon) {
                look_later_.start();
            } else {
                watch_->look();
            }
            return;
        }
        lost();
    }

    void start_silence() {
        if (silence_clock_.isActive()) return;
        silence_since_.start();
        silence_bytes_ = 0;
        silence_clock_.start();
    }

    // The silence a stream would have brought since the clock started, into the queued
    // buffers, so holds and decay run on as with sound. With no buffer queued it is not kept.
    void add_silence() {
        const std::uint64_t due = static_cast<std::uint64_t>(silence_since_.nsecsElapsed() / 1000) *
                                  44100 / 1'000'000 * 4;
        while (silence_bytes_ < due && started_ && !queue_.empty() && server_alive() &&
               !delivering()) {
            silence_bytes_ += fill_front(nullptr, due - silence_bytes_);
            hand_back_if_full();  // may close the device: the loop checks again
        }
        silence_bytes_ = due;
    }

    pa_buffer_attr buffer_attributes() const {
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);  // the server's largest: a stalled
                                                          // UI thread loses nothing it holds
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = kBufferBytes * options_.buffers_per_fragment;
        return attr;
    }

    static MMRESULT reason(int pa_error) {
        switch (pa_error) {
            case PA_ERR_NOENTITY:
                return MMSYSERR_BADDEVICEID;
            case PA_ERR_NOTSUPPORTED:
            case PA_ERR_INVALID:
                return WAVERR_BADFORMAT;
            case PA_ERR_ACCESS:
            case PA_ERR_BUSY:
            case PA_ERR_EXIST:
                return MMSYSERR_ALLOCATED;
            case PA_ERR_CONNECTIONREFUSED:
            case PA_ERR_CONNECTIONTERMINATED:
                return MMSYSERR_NODRIVER;
            default:
                return MMSYSERR_ERROR;
        }
    }

    static void drop(pa_stream* s) {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            pa_stream_disconnect(s);
        }
        pa_stream_unref(s);
    }

    void disconnect() {
        silence_clock_.stop();
        look_later_.stop();
        watch_.reset();  // before the context it uses
        attached_.reset();
        refused_.reset();
        if (stream_ != nullptr) {
            drop(stream_);
            stream_ = nullptr;
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        returns_.drop();
        open_ = false;
        started_ = false;
        peeked_ = false;
        fragment_used_ = 0;
        filled_ = 0;
    }

    // The server answers and, unless the meter follows an application (whose streams come
    // and go), the record stream is there.
    bool server_alive() const {
        return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY &&
               (following() || delivering());
    }
    bool delivering() const {
        return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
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
        while (started_ && !queue_.empty() && server_alive() && delivering()) {
            // Asked first, so that a wake-up ends without a peek that finds nothing.
            const std::size_t readable = pa_stream_readable_size(stream_);
            if (!peeked_ && (readable == 0 || readable == static_cast<std::size_t>(-1))) break;
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
            peeked_ = true;
            if (data == nullptr) {  // a hole: nothing was recorded there
                finish_fragment();
                continue;
            }
            fragment_used_ += fill_front(static_cast<const std::uint8_t*>(data) + fragment_used_,
                                         bytes - fragment_used_);
            if (fragment_used_ == bytes) {
                finish_fragment();
            }
            hand_back_if_full();  // may close the device: the loop checks again
        }
        pumping_ = false;
    }

    // Up to `n` bytes (zeros when `data` is null) into the front buffer; returns how many.
    std::size_t fill_front(const std::uint8_t* data, std::size_t n) {
        WaveHeader* front = queue_.front();
        n = std::min<std::size_t>(n, front->buffer_length - filled_);
        if (data != nullptr) {
            std::memcpy(front->data + filled_, data, n);
        } else {
            std::memset(front->data + filled_, 0, n);
        }
        filled_ += n;
        return n;
    }

    void hand_back_if_full() {
        WaveHeader* front = queue_.front();
        if (filled_ < front->buffer_length) return;
        queue_.pop_front();
        front->bytes_recorded = front->buffer_length;
        filled_ = 0;
        mark_done(*front);
        client_->buffer_done(front);
    }

    void finish_fragment() {
        pa_stream_drop(stream_);
        peeked_ = false;
        fragment_used_ = 0;
    }

    // Throws away what reached us before a reset, so a later start begins with fresh data.
    void discard_pending() {
        if (peeked_) {
            finish_fragment();
        }
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_peek(stream_, &data, &bytes) == 0 && bytes > 0) {
            pa_stream_drop(stream_);
        }
    }

    // Every queued buffer back, the partly filled one first.
    void give_back_all() {
        bool first = true;
        while (!queue_.empty()) {
            WaveHeader* header = queue_.front();
            queue_.pop_front();
            header->bytes_recorded = first ? static_cast<std::uint32_t>(filled_) : 0;
            first = false;
            mark_done(*header);
            returns_.post(*client_, header);
        }
        filled_ = 0;
    }

    static void mark_done(WaveHeader& header) {
        header.flags = (header.flags & ~WHDR_INQUEUE) | WHDR_DONE;
    }

    // The server went away or dropped the stream: the queued buffers come back, so the next
    // replacement's prepare reports it.
    void lost() {
        if (!open_) {
            return;
        }
        started_ = false;
        silence_clock_.stop();
        peeked_ = false;
        fragment_used_ = 0;
        give_back_all();
    }

    static void on_context_state(pa_context* c, void* self) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) {
            static_cast<PulseWaveInput*>(self)->lost();
        }
    }
    static void on_stream_state(pa_stream* s, void* self) {
        auto* input = static_cast<PulseWaveInput*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY) {
            input->stream_ready();
        } else if (!PA_STREAM_IS_GOOD(state)) {
            input->stream_ended();
        }
    }
    static void on_readable(pa_stream*, std::size_t, void* self) {
        static_cast<PulseWaveInput*>(self)->pump();
    }

    QtPulseMainloop loop_;  // first made, last gone: the context and stream live on it
    PulseInputOptions options_;
    std::string application_;  // the application followed; empty for a source
    std::unique_ptr<ApplicationWatch> watch_;
    std::optional<ApplicationStream> attached_;  // the stream stream_ records from
    std::optional<ApplicationStream> refused_;   // one whose record stream failed
    QTimer silence_clock_;                       // while the application plays nothing
    QElapsedTimer ready_since_;                  // when stream_ became ready, while it is
    QTimer look_later_;                          // a look after a stream that ended soon
    QElapsedTimer silence_since_;
    std::uint64_t silence_bytes_ = 0;  // given since silence_since_
    bool reported_name_ = false;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;  // the open device's record stream
    WaveInputClient* client_ = nullptr;
    ReturnQueue returns_;  // what a reset or a lost server gives back
    bool pumping_ = false;
    std::deque<WaveHeader*> queue_;  // buffers added and not yet handed back, oldest first
    std::size_t filled_ = 0;         // bytes already in queue_.front()
    bool peeked_ = false;            // a fragment is peeked and not yet dropped
    std::size_t fragment_used_ = 0;  // bytes of the peeked fragment already copied out
    bool open_ = false;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<WaveInput> make_pulse_wave_input(const PulseInputOptions& options) {
    return std::make_unique<PulseWaveInput>(options);
}

}  // namespace orvalis
