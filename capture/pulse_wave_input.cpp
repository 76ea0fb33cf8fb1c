#include "pulse_wave_input.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "qt_pulse_mainloop.h"
#include "return_queue.h"

namespace orvalis {

namespace {

constexpr const char* kName = "Orvalis";
constexpr std::uint32_t kBufferBytes = 4400;  // one buffer: data arrives every 24.94 ms
// How long a connection or stream set-up may take before it counts as refused.
constexpr int kSetupTimeoutMs = 5000;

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

class PulseWaveInput final : public WaveInput {
  public:
    explicit PulseWaveInput(PulseInputOptions options) : options_(std::move(options)) {
        options_.buffers_per_fragment =
            std::clamp<std::uint32_t>(options_.buffers_per_fragment, 1, 3);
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
        unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
        started_ = true;
        return MMSYSERR_NOERROR;
    }

    MMRESULT unprepare(WaveHeader* header) override { return unprepare_header(open_, *header); }

    MMRESULT reset() override {
        if (!open_) {
            return MMSYSERR_INVALHANDLE;
        }
        started_ = false;
        if (server_alive()) {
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
    void run_until(Done done) {
        const QDeadlineTimer deadline(kSetupTimeoutMs);
        QTimer wake;  // the loop returns at the deadline even when nothing else happens
        wake.setSingleShot(true);
        wake.start(kSetupTimeoutMs);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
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

    // A corked record stream on the chosen input, ready; or null with the reason in `why`.
    pa_stream* connect_stream(MMRESULT& why) {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
        pa_stream* s = pa_stream_new_with_proplist(context_, kName, &kSpec, nullptr, props);
        pa_proplist_free(props);
        if (s == nullptr) {
            why = WAVERR_BADFORMAT;
            return nullptr;
        }
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);  // the server's largest: a stalled
                                                          // UI thread loses nothing it holds
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = kBufferBytes * options_.buffers_per_fragment;
        // Adjusting the latency makes the input (and a monitored sink) run in fragments of
        // this size; otherwise data can come in bursts seconds apart.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        // No name unless the user gave one: the server's memory of where the stream was moved
        // applies only to a stream that names no device.
        const char* device = options_.source.empty() ? nullptr : options_.source.c_str();
        if (pa_stream_connect_record(s, device, &attr, flags) < 0) {
            why = reason(pa_context_errno(context_));
            drop(s);
            return nullptr;
        }
        run_until([s] {
            return !PA_STREAM_IS_GOOD(pa_stream_get_state(s)) ||
                   pa_stream_get_state(s) == PA_STREAM_READY;
        });
        if (pa_stream_get_state(s) != PA_STREAM_READY) {
            why = PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))
                      ? reason(pa_context_errno(context_))
                      : MMSYSERR_NODRIVER;
            if (why == MMSYSERR_BADDEVICEID && device != nullptr && !reported_missing_) {
                reported_missing_ = true;  // the format query and the open both try it
                std::fprintf(stderr, "orvalis: the sound server has no source named \"%s\"\n",
                             device);
            }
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

    bool server_alive() const {
        return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY &&
               stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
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
        while (started_ && !queue_.empty() && server_alive()) {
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
            WaveHeader* front = queue_.front();
            const std::size_t room = front->buffer_length - filled_;
            const std::size_t n = std::min(room, bytes - fragment_used_);
            std::memcpy(front->data + filled_,
                        static_cast<const std::uint8_t*>(data) + fragment_used_, n);
            filled_ += n;
            fragment_used_ += n;
            if (fragment_used_ == bytes) {
                finish_fragment();
            }
            if (filled_ == front->buffer_length) {
                queue_.pop_front();
                front->bytes_recorded = front->buffer_length;
                filled_ = 0;
                mark_done(*front);
                client_->buffer_done(front);  // may close the device: the loop checks again
            }
        }
        pumping_ = false;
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
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
            static_cast<PulseWaveInput*>(self)->lost();
        }
    }
    static void on_readable(pa_stream*, std::size_t, void* self) {
        static_cast<PulseWaveInput*>(self)->pump();
    }

    QtPulseMainloop loop_;  // first made, last gone: the context and stream live on it
    PulseInputOptions options_;
    bool reported_missing_ = false;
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

namespace {

struct SourceQuery {
    std::vector<PulseSource> sources;
    std::string default_source;
    int pending = 0;  // answers still to come
    bool failed = false;
};

}  // namespace

std::optional<std::vector<PulseSource>> list_pulse_sources() {
    QtPulseMainloop loop;
    pa_context* context = pa_context_new(loop.api(), kName);
    if (context == nullptr) return std::nullopt;
    SourceQuery query;
    const QDeadlineTimer deadline(kSetupTimeoutMs);
    QTimer wake;  // the loop returns at the deadline even when nothing else happens
    wake.setSingleShot(true);
    wake.start(kSetupTimeoutMs);
    auto run_while = [&](auto busy) {
        while (busy() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    };
    std::optional<std::vector<PulseSource>> result;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        run_while([&] {
            const pa_context_state_t state = pa_context_get_state(context);
            return PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY;
        });
    }
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
        query.pending = 2;
        unref(pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto& q = *static_cast<SourceQuery*>(data);
                if (info != nullptr && info->default_source_name != nullptr) {
                    q.default_source = info->default_source_name;
                }
                q.pending -= 1;
            },
            &query));
        unref(pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto& q = *static_cast<SourceQuery*>(data);
                if (eol != 0) {
                    q.failed = eol < 0;
                    q.pending -= 1;
                    return;
                }
                PulseSource source;
                source.name = info->name != nullptr ? info->name : "";
                source.description = info->description != nullptr ? info->description : "";
                if (info->monitor_of_sink != PA_INVALID_INDEX) {
                    source.monitor_of =
                        info->monitor_of_sink_name != nullptr ? info->monitor_of_sink_name : "?";
                }
                q.sources.push_back(std::move(source));
            },
            &query));
        run_while(
            [&] { return query.pending > 0 && pa_context_get_state(context) == PA_CONTEXT_READY; });
        if (query.pending == 0 && !query.failed) {
            for (PulseSource& source : query.sources) {
                source.is_default = source.name == query.default_source;
            }
            result = std::move(query.sources);
        }
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    return result;
}

}  // namespace orvalis
