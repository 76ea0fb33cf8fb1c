// SPDX-License-Identifier: GPL-3.0-or-later
// Bare capture, to weigh the main loop that libpulse runs on: a record stream on the default
// input opened as the meter's wave input opens it (s16le, 44.1 kHz, stereo, 4400-byte
// fragments, latency adjusted), every fragment peeked, copied into a 4400-byte buffer and
// dropped. Nothing is drawn. Runs until SIGINT or SIGTERM, then prints what it received.
//
//   build/bench/pulse_loop_probe --loop glib   # libpulse's GLib loop on Qt's GLib context
//   build/bench/pulse_loop_probe --loop qt     # QtPulseMainloop
//   bench/measure-program.sh -- build/bench/pulse_loop_probe --loop qt
//
// SIGUSR1 prints the counts without stopping.
#include <glib.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/glib-mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "audio_format.h"
#include "qt_pulse_mainloop.h"

namespace {

constexpr auto kFragmentBytes = static_cast<std::uint32_t>(orvalis::kBufferBytes);
constexpr pa_sample_spec kSpec = {PA_SAMPLE_S16LE, orvalis::kFramesPerSecond,
                                  orvalis::kChannelsPerFrame};

// Pipe from the signal handler to the event loop: the handler writes to [1], the notifier in main
// reads from [0]. It has file scope because a signal handler gets no context argument.
int signal_pipe[2] = {-1, -1};

// Only write() is called here, because a handler may interrupt any code and neither stdio nor Qt
// calls are async-signal-safe. The signal number travels as the byte itself, so the reader can
// tell SIGUSR1 from the others.
void on_signal(int sig) {
    const char c = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = write(signal_pipe[1], &c, 1);
}

// State of one capture, handed to the libpulse callbacks as their userdata pointer, so it must
// stay at one address until main has cleared those callbacks.
struct Capture {
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::uint8_t buffer[kFragmentBytes] = {};
    // Bytes of the buffer in use. It carries over from one fragment to the next and is below the
    // buffer's size whenever a copy step starts.
    std::size_t filled = 0;
    unsigned long long fragments = 0;
    unsigned long long buffers = 0;
    unsigned long long bytes = 0;

    void report(const char* when) const {
        std::fprintf(stderr, "pulse_loop_probe %s: fragments=%llu buffers=%llu bytes=%llu\n", when,
                     fragments, buffers, bytes);
    }

    // Called once the context is ready. The stream starts corked and is uncorked in
    // on_stream_state; both callbacks are set before connecting so that no state change or data is
    // missed.
    void open_stream() {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
        stream = pa_stream_new_with_proplist(context, "pulse_loop_probe", &kSpec, nullptr, props);
        pa_proplist_free(props);
        pa_buffer_attr attr;
        // The value -1 leaves a field to the server's default. Of these, tlength, prebuf and
        // minreq matter only for playback.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = kFragmentBytes;
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        pa_stream_set_state_callback(stream, &Capture::on_stream_state, this);
        pa_stream_set_read_callback(stream, &Capture::on_readable, this);
        // A negative result means the request could not be made at all; a refusal by the server
        // arrives later, through on_stream_state.
        if (pa_stream_connect_record(stream, nullptr, &attr, flags) < 0) {
            std::fprintf(stderr, "pulse_loop_probe: %s\n", pa_strerror(pa_context_errno(context)));
            QCoreApplication::exit(1);
        }
    }

    // As the wave input's pump: each fragment copied into buffers of 4400 bytes, then dropped.
    void pump() {
        const void* data = nullptr;
        std::size_t n = 0;
        // A successful peek with n at 0 means nothing is left to read, and such a peek must not be
        // followed by a drop.
        while (pa_stream_peek(stream, &data, &n) == 0 && n > 0) {
            ++fragments;
            bytes += n;
            std::size_t used = 0;
            // Null data with n above 0 is a hole in the stream: its length counts in bytes, but
            // nothing is copied, so bytes can exceed what the buffers received.
            while (data != nullptr && used < n) {
                // A fragment may straddle two buffers: with filled at 4000 and n at 1000, the
                // first step copies 400 and completes a buffer, the second puts the other 600 at
                // the start of the next.
                const std::size_t step = std::min(sizeof buffer - filled, n - used);
                std::memcpy(buffer + filled, static_cast<const std::uint8_t*>(data) + used, step);
                filled += step;
                used += step;
                if (filled == sizeof buffer) {
                    ++buffers;
                    filled = 0;
                }
            }
            // Holes are dropped too; without this the next peek would return the same fragment and
            // the loop would not end.
            pa_stream_drop(stream);
        }
    }

    static void on_context_state(pa_context* c, void* self) {
        auto* capture = static_cast<Capture*>(self);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY:
                capture->open_stream();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                std::fprintf(stderr, "pulse_loop_probe: context: %s\n",
                             pa_strerror(pa_context_errno(c)));
                QCoreApplication::exit(1);
                break;
            default:
                break;
        }
    }
    static void on_stream_state(pa_stream* s, void*) {
        switch (pa_stream_get_state(s)) {
            case PA_STREAM_READY:
                // Releasing the operation only gives up our reference; the uncork still goes
                // ahead.
                pa_operation_unref(pa_stream_cork(s, 0, nullptr, nullptr));
                break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                std::fprintf(stderr, "pulse_loop_probe: the stream ended\n");
                QCoreApplication::exit(1);
                break;
            default:
                break;
        }
    }
    static void on_readable(pa_stream*, std::size_t, void* self) {
        // The byte count is ignored because pump reads until the stream is empty.
        static_cast<Capture*>(self)->pump();
    }
};

int usage() {
    std::fprintf(stderr, "usage: pulse_loop_probe --loop glib|qt\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const qsizetype at = args.indexOf("--loop");
    // The second test catches --loop given last, without a value.
    if (at < 0 || at + 1 >= args.size()) {
        return usage();
    }
    const QString kind = args[at + 1];

    std::unique_ptr<orvalis::QtPulseMainloop> qt_loop;
    pa_glib_mainloop* glib_loop = nullptr;
    pa_mainloop_api* api = nullptr;
    if (kind == "qt") {
        qt_loop = std::make_unique<orvalis::QtPulseMainloop>();
        api = qt_loop->api();
    } else if (kind == "glib") {
        // The GLib loop's sources are dispatched only if Qt itself iterates the GLib context; with
        // another dispatcher no libpulse callback would run.
        if (!QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib")) {
            std::fprintf(stderr, "pulse_loop_probe: Qt's loop is not GLib's (QT_NO_GLIB?)\n");
            return 2;
        }
        glib_loop = pa_glib_mainloop_new(g_main_context_default());
        api = pa_glib_mainloop_get_api(glib_loop);
    } else {
        return usage();
    }

    if (pipe(signal_pipe) != 0) {
        return 1;
    }
    Capture capture;
    QSocketNotifier signalled(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, [&capture] {
        char c = 0;
        // One byte is taken per activation; if more are waiting, the notifier fires again. Any
        // other signal, or a failed read, ends the program.
        if (read(signal_pipe[0], &c, 1) == 1 && c == SIGUSR1) {
            capture.report("so far");
        } else {
            QCoreApplication::quit();
        }
    });
    // Installed only now that the pipe exists, since the handler writes to it.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGUSR1, on_signal);

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "pulse_loop_probe");
    capture.context = pa_context_new_with_proplist(api, "pulse_loop_probe", props);
    pa_proplist_free(props);
    pa_context_set_state_callback(capture.context, &Capture::on_context_state, &capture);
    if (pa_context_connect(capture.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::fprintf(stderr, "pulse_loop_probe: %s\n",
                     pa_strerror(pa_context_errno(capture.context)));
        return 1;
    }
    std::fprintf(stderr, "pulse_loop_probe: loop %s\n", qPrintable(kind));

    const int status = QCoreApplication::exec();
    capture.report("at exit");
    // Still null if the context never became ready.
    if (capture.stream != nullptr) {
        // Cleared before disconnecting, or the terminated state would reach on_stream_state and be
        // reported as an error.
        pa_stream_set_state_callback(capture.stream, nullptr, nullptr);
        pa_stream_set_read_callback(capture.stream, nullptr, nullptr);
        pa_stream_disconnect(capture.stream);
        pa_stream_unref(capture.stream);
    }
    pa_context_set_state_callback(capture.context, nullptr, nullptr);
    pa_context_disconnect(capture.context);
    pa_context_unref(capture.context);
    // The loop goes last, because the context works through its api until it is released.
    qt_loop.reset();
    if (glib_loop != nullptr) {
        pa_glib_mainloop_free(glib_loop);
    }
    // 0 after a signal, 1 when a callback reported a failure.
    return status;
}
