// SPDX-License-Identifier: GPL-3.0-or-later
// libpulse's main-loop interface over Qt's event dispatcher: each kind of event on its own
// (pipes, times, defers), events freed from inside callbacks, destroy callbacks, and a real
// context on it: recording from the session's server, and failing when a private server dies.
#include "qt_pulse_mainloop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pulse/context.h>
#include <pulse/stream.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pulse_connection.h"
#include "pulse_test_support.h"
#include "wait.h"

namespace orvalis {
namespace {

using namespace orvalis::testing;

// Qt's warnings while a test runs: a notifier left on a closed descriptor shows up here.
std::vector<std::string>* warnings = nullptr;
void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && warnings != nullptr) {
        warnings->push_back(message.toStdString());
    }
}

std::int64_t usec(const timeval& tv) { return std::int64_t{tv.tv_sec} * 1000000 + tv.tv_usec; }

timeval plus_ms(const timeval& tv, int ms) {
    const std::int64_t t = usec(tv) + std::int64_t{ms} * 1000;
    return {static_cast<time_t>(t / 1000000), static_cast<suseconds_t>(t % 1000000)};
}

timeval wall_in(int ms) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return plus_ms(tv, ms);
}

// Counts one event's callbacks and destroy; `then` runs inside each callback.
template <typename Event>
struct Probe {
    int calls = 0;
    int destroys = 0;
    bool inside = false;
    bool destroyed_inside = false;  // the destroy callback came while the callback ran
    pa_io_event_flags_t flags = PA_IO_EVENT_NULL;
    int fd = -1;
    timeval when{};      // the time handed to a time event's callback
    timeval fired_at{};  // the wall clock then
    std::function<void(Event*)> then;

    void called(Event* e) {
        ++calls;
        inside = true;
        if (then) {
            then(e);
        }
        inside = false;
    }
    static void destroyed(pa_mainloop_api*, Event*, void* self) {
        auto* p = static_cast<Probe*>(self);
        ++p->destroys;
        p->destroyed_inside = p->destroyed_inside || p->inside;
    }
};
using IoProbe = Probe<pa_io_event>;
using TimeProbe = Probe<pa_time_event>;
using DeferProbe = Probe<pa_defer_event>;

void on_io(pa_mainloop_api*, pa_io_event* e, int fd, pa_io_event_flags_t f, void* self) {
    auto* p = static_cast<IoProbe*>(self);
    p->fd = fd;
    p->flags = f;
    p->called(e);
}
void on_time(pa_mainloop_api*, pa_time_event* e, const timeval* tv, void* self) {
    auto* p = static_cast<TimeProbe*>(self);
    p->when = *tv;
    gettimeofday(&p->fired_at, nullptr);
    p->called(e);
}
void on_defer(pa_mainloop_api*, pa_defer_event* e, void* self) {
    static_cast<DeferProbe*>(self)->called(e);
}

struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Pipe() {
        close_read();
        close(fds[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int in() const { return fds[0]; }
    int out() const { return fds[1]; }
    void put(int bytes = 1) {
        for (int i = 0; i < bytes; ++i) {
            const char c = 'x';
            EXPECT_EQ(write(fds[1], &c, 1), 1);
        }
    }
    bool take() {
        char c = 0;
        return read(fds[0], &c, 1) == 1;
    }
    void close_read() {
        if (fds[0] >= 0) {
            close(fds[0]);
            fds[0] = -1;
        }
    }
    int fds[2] = {-1, -1};
};

// Runs the loop until `n` whole iterations of it have begun and ended after this call, counted by
// a notifier on a pipe's write end: always ready, it fires once in every iteration, the one in
// which Qt also dispatches every other descriptor that the same poll found ready and runs every
// zero-time timer (the defer events' one). So an io or defer event that this call found wrongly
// enabled or alive has fired by the time it returns. Made here, the notifier first fires in the
// first iteration polled after this call; its (n + 1)th firing comes after n whole ones. Two by
// default: Qt may pass over a ready notifier in an iteration that takes another out of its poll.
bool iterations_pass(int n = 2) {
    Pipe pipe;
    QSocketNotifier always(pipe.out(), QSocketNotifier::Write);
    int fired = 0;
    QObject::connect(&always, &QSocketNotifier::activated, [&] { ++fired; });
    return wait_until([&] { return fired > n; });
}

class qt_pulse_mainloop : public ::testing::Test {
  protected:
    void SetUp() override {
        warnings = &qt_warnings;
        previous_ = qInstallMessageHandler(collect);
    }
    void TearDown() override {
        qInstallMessageHandler(previous_);
        warnings = nullptr;
        EXPECT_TRUE(qt_warnings.empty()) << qt_warnings.front();
    }

    pa_io_event* io(int fd, pa_io_event_flags_t f, IoProbe& p) {
        pa_io_event* e = api->io_new(api, fd, f, on_io, &p);
        api->io_set_destroy(e, IoProbe::destroyed);
        return e;
    }
    pa_time_event* timer(const timeval* tv, TimeProbe& p) {
        pa_time_event* e = api->time_new(api, tv, on_time, &p);
        api->time_set_destroy(e, TimeProbe::destroyed);
        return e;
    }
    pa_defer_event* defer(DeferProbe& p) {
        pa_defer_event* e = api->defer_new(api, on_defer, &p);
        api->defer_set_destroy(e, DeferProbe::destroyed);
        return e;
    }

    // Runs the loop until a time event due just after `tv` has fired. Any time event due at `tv`
    // or before, and wrongly still armed or alive, has fired by then: one dispatch fires all that
    // are due. The millisecond covers each time being put on the monotonic clock when it is given.
    bool time_passes(const timeval& tv) {
        TimeProbe& sentinel = probe<TimeProbe>();
        const timeval due = plus_ms(tv, 1);
        pa_time_event* e = timer(&due, sentinel);
        const bool fired = wait_until([&] { return sentinel.calls > 0; });
        api->time_free(e);
        return fired;
    }

    // Probes outlive the loop, whose destructor still runs their destroy callbacks.
    template <typename P>
    P& probe() {
        auto p = std::make_shared<P>();
        probes_.push_back(p);
        return *p;
    }

    QCoreApplication& app = test_app();
    std::vector<std::string> qt_warnings;
    std::vector<std::shared_ptr<void>> probes_;
    std::unique_ptr<QtPulseMainloop> loop = std::make_unique<QtPulseMainloop>();
    pa_mainloop_api* api = loop->api();

  private:
    QtMessageHandler previous_ = nullptr;
};

TEST_F(qt_pulse_mainloop, an_io_event_fires_while_its_descriptor_is_ready_and_wanted) {
    Pipe pipe;
    IoProbe& reader = probe<IoProbe>();
    IoProbe& writer = probe<IoProbe>();
    pa_io_event* r = io(pipe.in(), PA_IO_EVENT_INPUT, reader);
    ASSERT_TRUE(iterations_pass());
    EXPECT_EQ(reader.calls, 0) << "nothing to read yet";

    // Level-triggered: the unread byte fires it again until it is disabled from its callback.
    pipe.put();
    reader.then = [&](pa_io_event* e) {
        if (reader.calls == 3) {
            api->io_enable(e, PA_IO_EVENT_NULL);
        }
    };
    ASSERT_TRUE(wait_until([&] { return reader.calls >= 3; }));
    EXPECT_EQ(reader.fd, pipe.in());
    EXPECT_EQ(reader.flags, PA_IO_EVENT_INPUT);
    ASSERT_TRUE(iterations_pass());
    EXPECT_EQ(reader.calls, 3) << "disabled, yet it fired";

    // Enabled again from outside any callback; draining the byte stops it.
    reader.then = [&](pa_io_event*) { pipe.take(); };
    api->io_enable(r, PA_IO_EVENT_INPUT);
    ASSERT_TRUE(wait_until([&] { return reader.calls >= 4; }));
    ASSERT_TRUE(iterations_pass());
    EXPECT_EQ(reader.calls, 4);

    // The write end is ready at once; asking for input on it instead stops it.
    pa_io_event* w = io(pipe.out(), PA_IO_EVENT_OUTPUT, writer);
    ASSERT_TRUE(wait_until([&] { return writer.calls > 0; }));
    EXPECT_EQ(writer.flags, PA_IO_EVENT_OUTPUT);
    EXPECT_EQ(writer.fd, pipe.out());
    api->io_enable(w, PA_IO_EVENT_INPUT);
    const int writes = writer.calls;
    ASSERT_TRUE(iterations_pass());
    EXPECT_EQ(writer.calls, writes);
    EXPECT_EQ(reader.destroys + writer.destroys, 0);
}

TEST_F(qt_pulse_mainloop, an_io_event_freed_from_its_own_or_another_callback_is_not_called_again) {
    // Its own: freed, and its descriptor closed at once, as libpulse does when it drops a
    // connection; the byte left unread must neither call it nor have a closed descriptor polled.
    {
        Pipe pipe;
        IoProbe& p = probe<IoProbe>();
        p.then = [&](pa_io_event* e) {
            api->io_free(e);
            pipe.close_read();
        };
        io(pipe.in(), PA_IO_EVENT_INPUT, p);
        pipe.put();
        ASSERT_TRUE(wait_until([&] { return p.destroys > 0; }));
        ASSERT_TRUE(iterations_pass());
        EXPECT_EQ(p.calls, 1);
        EXPECT_EQ(p.destroys, 1);
        EXPECT_FALSE(p.destroyed_inside) << "destroyed before its callback had returned";
    }
    // Another's: both are ready in the same iteration, the first to run frees the other.
    {
        Pipe a, b;
        IoProbe& pa = probe<IoProbe>();
        IoProbe& pb = probe<IoProbe>();
        pa_io_event* ea = io(a.in(), PA_IO_EVENT_INPUT, pa);
        pa_io_event* eb = io(b.in(), PA_IO_EVENT_INPUT, pb);
        pa.then = [&](pa_io_event*) {
            api->io_free(eb);
            api->io_free(ea);
        };
        pb.then = [&](pa_io_event*) {
            api->io_free(ea);
            api->io_free(eb);
        };
        a.put();
        b.put();
        ASSERT_TRUE(wait_until([&] { return pa.destroys + pb.destroys == 2; }));
        ASSERT_TRUE(iterations_pass());
        EXPECT_EQ(pa.calls + pb.calls, 1);
        EXPECT_EQ(pa.destroys, 1);
        EXPECT_EQ(pb.destroys, 1);
    }
    // Outside any callback: the destroy callback runs at once, and the descriptor may be closed
    // right after.
    {
        Pipe pipe;
        IoProbe& p = probe<IoProbe>();
        pa_io_event* e = io(pipe.in(), PA_IO_EVENT_INPUT, p);
        api->io_free(e);
        EXPECT_EQ(p.destroys, 1);
        pipe.close_read();
        Pipe next;  // most likely the same descriptor number
        next.put();
        ASSERT_TRUE(iterations_pass());
        EXPECT_EQ(p.calls, 0);
    }
}

TEST_F(qt_pulse_mainloop, an_io_event_freed_and_made_again_inside_its_callback_keeps_watching) {
    // libpulse's socket reader does this around every read: it frees the event when it has
    // something to read and makes a new one for the same descriptor once it has read.
    Pipe pipe;
    IoProbe& p = probe<IoProbe>();
    p.then = [&](pa_io_event* e) {
        api->io_free(e);
        EXPECT_TRUE(pipe.take());
        io(pipe.in(), PA_IO_EVENT_INPUT, p);
    };
    io(pipe.in(), PA_IO_EVENT_INPUT, p);
    pipe.put(5);
    ASSERT_TRUE(wait_until([&] { return p.calls >= 5; }));
    ASSERT_TRUE(iterations_pass());
    EXPECT_EQ(p.calls, 5);
    EXPECT_EQ(p.destroys, 5);
    pipe.put();
    ASSERT_TRUE(wait_until([&] { return p.calls == 6; })) << "the last one made is not watched";
}

TEST_F(qt_pulse_mainloop, a_time_event_fires_once_not_before_its_time) {
    TimeProbe& p = probe<TimeProbe>();
    const timeval at = wall_in(40);
    timer(&at, p);
    ASSERT_TRUE(wait_until([&] { return p.calls > 0; }));
    EXPECT_GE(usec(p.fired_at), usec(at));
    EXPECT_EQ(usec(p.when), usec(at)) << "the callback gets the time it was given";
    ASSERT_TRUE(time_passes(at));
    EXPECT_EQ(p.calls, 1);

    // A time already past fires at the next iteration.
    TimeProbe& past = probe<TimeProbe>();
    const timeval zero{0, 0};
    timer(&zero, past);
    ASSERT_TRUE(wait_until([&] { return past.calls > 0; }));
    ASSERT_TRUE(time_passes(zero));
    EXPECT_EQ(past.calls, 1);
    EXPECT_EQ(p.destroys + past.destroys, 0);
}

TEST_F(qt_pulse_mainloop, a_time_event_restarts_and_a_null_time_disables_it) {
    // Restarted from its own callback, twice.
    TimeProbe& again = probe<TimeProbe>();
    again.then = [&](pa_time_event* e) {
        if (again.calls < 3) {
            const timeval next = wall_in(10);
            api->time_restart(e, &next);
        }
    };
    const timeval soon = wall_in(10);
    timer(&soon, again);
    ASSERT_TRUE(wait_until([&] { return again.calls >= 3; }));

    // Moved later before it fired: it keeps to the later time.
    TimeProbe& later = probe<TimeProbe>();
    const timeval first = wall_in(20);
    pa_time_event* l = timer(&first, later);
    const timeval moved = wall_in(120);
    api->time_restart(l, &moved);

    // No time: never armed, or disarmed before its time.
    TimeProbe& never = probe<TimeProbe>();
    TimeProbe& disarmed = probe<TimeProbe>();
    timer(nullptr, never);
    const timeval due = wall_in(30);
    pa_time_event* d = timer(&due, disarmed);
    api->time_restart(d, nullptr);

    ASSERT_TRUE(wait_until([&] { return later.calls > 0; }));
    EXPECT_GE(usec(later.fired_at), usec(moved));
    ASSERT_TRUE(time_passes(moved));
    EXPECT_EQ(again.calls, 3);
    EXPECT_EQ(later.calls, 1);
    EXPECT_EQ(never.calls, 0);
    EXPECT_EQ(disarmed.calls, 0);

    // A disabled one armed again fires.
    const timeval now{0, 0};
    api->time_restart(d, &now);
    ASSERT_TRUE(wait_until([&] { return disarmed.calls == 1; }));
}

TEST_F(qt_pulse_mainloop, a_time_event_freed_from_its_own_or_another_callback_is_not_called_again) {
    TimeProbe& own = probe<TimeProbe>();
    own.then = [&](pa_time_event* e) { api->time_free(e); };
    const timeval soon = wall_in(10);
    timer(&soon, own);

    // Both due in the same iteration; the first to run frees the other.
    TimeProbe& pa = probe<TimeProbe>();
    TimeProbe& pb = probe<TimeProbe>();
    const timeval past{0, 0};
    pa_time_event* ea = timer(&past, pa);
    pa_time_event* eb = timer(&past, pb);
    pa.then = [&](pa_time_event*) {
        api->time_free(eb);
        api->time_free(ea);
    };
    pb.then = [&](pa_time_event*) {
        api->time_free(ea);
        api->time_free(eb);
    };

    ASSERT_TRUE(wait_until([&] { return own.destroys == 1 && pa.destroys + pb.destroys == 2; }));
    ASSERT_TRUE(time_passes(soon));
    EXPECT_EQ(own.calls, 1);
    EXPECT_FALSE(own.destroyed_inside);
    EXPECT_EQ(pa.calls + pb.calls, 1);
    EXPECT_EQ(own.destroys + pa.destroys + pb.destroys, 3);

    // Outside any callback, an armed one: its destroy callback runs at once and it never fires.
    TimeProbe& armed = probe<TimeProbe>();
    const timeval due = wall_in(20);
    api->time_free(timer(&due, armed));
    EXPECT_EQ(armed.destroys, 1);
    ASSERT_TRUE(time_passes(due));
    EXPECT_EQ(armed.calls, 0);
}

TEST_F(qt_pulse_mainloop, a_defer_event_runs_at_every_iteration_until_disabled) {
    DeferProbe& p = probe<DeferProbe>();
    pa_defer_event* e = defer(p);  // enabled from the start
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(p.calls, 5) << "once per loop iteration";

    p.then = [&](pa_defer_event* self) {
        if (p.calls == 8) {
            api->defer_enable(self, 0);
        }
    };
    ASSERT_TRUE(wait_until([&] { return p.calls >= 8; }));
    ASSERT_TRUE(iterations_pass());
    EXPECT_EQ(p.calls, 8) << "disabled, yet it ran";

    p.then = nullptr;
    api->defer_enable(e, 1);
    ASSERT_TRUE(wait_until([&] { return p.calls > 8; }));
    api->defer_enable(e, 0);
    const int calls = p.calls;
    ASSERT_TRUE(iterations_pass());
    EXPECT_EQ(p.calls, calls);
}

TEST_F(qt_pulse_mainloop,
       a_defer_event_freed_from_its_own_or_another_callback_is_not_called_again) {
    DeferProbe& own = probe<DeferProbe>();
    DeferProbe& pa = probe<DeferProbe>();
    DeferProbe& pb = probe<DeferProbe>();
    own.then = [&](pa_defer_event* e) { api->defer_free(e); };
    defer(own);
    pa_defer_event* ea = defer(pa);
    pa_defer_event* eb = defer(pb);
    pa.then = [&](pa_defer_event*) {
        api->defer_free(eb);
        api->defer_free(ea);
    };
    pb.then = [&](pa_defer_event*) {
        api->defer_free(ea);
        api->defer_free(eb);
    };
    ASSERT_TRUE(wait_until([&] { return own.destroys + pa.destroys + pb.destroys == 3; }));
    ASSERT_TRUE(iterations_pass());
    EXPECT_EQ(own.calls, 1);
    EXPECT_FALSE(own.destroyed_inside);
    EXPECT_EQ(pa.calls + pb.calls, 1);
    EXPECT_EQ(pa.destroys, 1);
    EXPECT_EQ(pb.destroys, 1);

    // libpulse's run-once helper: a defer event that frees itself, its destroy callback freeing
    // what the helper allocated (a leak here shows under the sanitizers).
    int once = 0;
    pa_mainloop_api_once(
        api, [](pa_mainloop_api*, void* n) { ++*static_cast<int*>(n); }, &once);
    ASSERT_TRUE(wait_until([&] { return once > 0; }));
    ASSERT_TRUE(iterations_pass());
    EXPECT_EQ(once, 1);
}

TEST_F(qt_pulse_mainloop, freeing_the_loop_runs_each_destroy_callback_once) {
    Pipe pipe;
    IoProbe& i = probe<IoProbe>();
    IoProbe& freed = probe<IoProbe>();
    TimeProbe& armed = probe<TimeProbe>();
    TimeProbe& idle = probe<TimeProbe>();
    DeferProbe& d = probe<DeferProbe>();
    DeferProbe& off = probe<DeferProbe>();
    io(pipe.in(), PA_IO_EVENT_INPUT, i);
    api->io_free(io(pipe.out(), PA_IO_EVENT_OUTPUT, freed));
    const timeval later = wall_in(60000);
    timer(&later, armed);
    timer(nullptr, idle);
    defer(d);
    api->defer_enable(defer(off), 0);
    EXPECT_EQ(freed.destroys, 1);

    loop.reset();
    for (int n :
         {i.destroys, freed.destroys, armed.destroys, idle.destroys, d.destroys, off.destroys}) {
        EXPECT_EQ(n, 1);
    }
    EXPECT_EQ(i.calls + armed.calls + idle.calls + d.calls + off.calls, 0);
}

TEST_F(qt_pulse_mainloop, quit_ends_the_event_loop_with_its_value) {
    QTimer::singleShot(0, [this] { api->quit(api, 7); });
    EXPECT_EQ(QCoreApplication::exec(), 7);
}

// ---- a real context on the loop

struct Recorder {
    Recorder(pa_mainloop_api* api, const QString& server) {
        context = pa_context_new(api, "orvalis-loop-test");
        const QByteArray s = server.toUtf8();
        // A server that is not there can fail it at once.
        started = pa_context_connect(context, server.isEmpty() ? nullptr : s.constData(),
                                     PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    ~Recorder() {
        if (stream != nullptr) {
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
                pa_stream_disconnect(stream);
            }
            pa_stream_unref(stream);
        }
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    pa_context_state_t state() const { return pa_context_get_state(context); }
    bool connected() {
        return started && wait_until([&] {
                   return !PA_CONTEXT_IS_GOOD(state()) || state() == PA_CONTEXT_READY;
               }) &&
               state() == PA_CONTEXT_READY;
    }
    // A record stream on the default input, as the meter opens it.
    bool record() {
        stream = pa_stream_new(context, "orvalis-loop-test", &kRecordSpec, nullptr);
        const pa_buffer_attr attr = record_attributes(1);
        pa_stream_set_read_callback(stream, &Recorder::on_read, this);
        if (pa_stream_connect_record(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            return false;
        }
        const auto st = [&] { return pa_stream_get_state(stream); };
        return wait_until([&] { return !PA_STREAM_IS_GOOD(st()) || st() == PA_STREAM_READY; }) &&
               st() == PA_STREAM_READY;
    }
    static void on_read(pa_stream* s, std::size_t, void* self) {
        auto* r = static_cast<Recorder*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            if (data != nullptr) {
                const auto* p = static_cast<const std::uint8_t*>(data);
                int peak = 0;
                for (std::size_t i = 0; i + 1 < bytes; i += 2) {
                    const auto v = static_cast<std::int16_t>(
                        static_cast<std::uint16_t>(p[i] | (p[i + 1] << 8)));
                    peak = std::max(peak, std::abs(int{v}));
                }
                r->peaks.push_back(peak);
            }
            r->bytes += bytes;
            pa_stream_drop(s);
        }
    }

    pa_context* context = nullptr;
    bool started = false;
    pa_stream* stream = nullptr;
    std::vector<int> peaks;  // of each fragment
    std::size_t bytes = 0;
};

TEST_F(qt_pulse_mainloop, records_a_tone_from_the_session_server) {
    if (qgetenv("PULSE_SERVER").isEmpty()) {
        GTEST_SKIP() << "needs the test session's sound server (tests/env/desktop-session.sh)";
    }
    QTemporaryDir folder;
    const QString tone = make_tone(folder.path(), -6, -6, 30);
    ASSERT_FALSE(tone.isEmpty());
    const QByteArray sink = qgetenv("ORVALIS_TEST_SINK");
    Player player(tone, sink.isEmpty() ? QString("meter") : QString::fromUtf8(sink), false, {}, 0);
    ASSERT_TRUE(player.wait_playing());

    {
        Recorder r(api, {});
        ASSERT_TRUE(r.connected()) << pa_context_get_state(r.context);
        ASSERT_TRUE(r.record());
        // Fragments of the tone at -6 dBFS, once it has reached the monitor.
        const auto loud = [&] {
            return std::count_if(r.peaks.begin(), r.peaks.end(), [](int p) { return p > 16000; });
        };
        ASSERT_TRUE(wait_until([&] { return loud() >= 40; }, 20000)) << r.peaks.size();
        const auto last = std::vector<int>(r.peaks.end() - 20, r.peaks.end());
        for (int p : last) {
            EXPECT_NEAR(p, 16384, 164);
        }
        EXPECT_EQ(r.bytes % 4, 0u);
    }
    // Everything libpulse made on the loop was freed with the context: once the loop has polled
    // again, a notifier left on its closed socket shows in Qt's warnings, and an event freed but
    // still run would touch freed memory (seen under the sanitizers).
    ASSERT_TRUE(iterations_pass());
}

// A server that takes the connection and never answers (stopped): run_until gives up at its
// deadline by itself, with the context still waiting, and not when libpulse's own 30 s timeout
// for the answer wakes the loop. Each deadline ends just after a point of the second where Qt's
// coarse timers, which may fire 5 % early, like to fire (the whole second, its quarter, its half):
// a wake-up timer of that kind fires before the deadline, and the loop sleeps on.
TEST_F(qt_pulse_mainloop, run_until_gives_up_at_its_deadline_on_a_server_that_never_answers) {
    PrivatePulse server;
    ASSERT_TRUE(server.started());
    server.freeze();
    Recorder r(api, server.server());
    ASSERT_TRUE(r.started);
    for (const int past_the_second : {20, 270, 520}) {
        using namespace std::chrono;
        const auto into =
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 1000;
        const QDeadlineTimer deadline(1000 + (past_the_second - into + 1000) % 1000);
        run_until(deadline,
                  [&] { return r.state() == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(r.state()); });
        EXPECT_TRUE(deadline.hasExpired()) << past_the_second;
        EXPECT_TRUE(PA_CONTEXT_IS_GOOD(r.state()) && r.state() != PA_CONTEXT_READY)
            << past_the_second << " ms past the second: the context is in state " << r.state()
            << ", so the loop slept until libpulse's own timeout";
    }
}

TEST_F(qt_pulse_mainloop, a_context_fails_when_its_server_is_killed_or_missing) {
    PrivatePulse server;
    ASSERT_TRUE(server.started());
    {
        Recorder r(api, server.server());
        ASSERT_TRUE(r.connected());
        ASSERT_TRUE(r.record());
        ASSERT_TRUE(wait_until([&] { return r.peaks.size() >= 5; }));

        // The socket's hangup reaches libpulse through the io event.
        server.kill_now();
        ASSERT_TRUE(wait_until([&] { return !PA_CONTEXT_IS_GOOD(r.state()); }));
        EXPECT_EQ(r.state(), PA_CONTEXT_FAILED);
        EXPECT_EQ(pa_context_errno(r.context), PA_ERR_CONNECTIONTERMINATED);
        EXPECT_EQ(pa_stream_get_state(r.stream), PA_STREAM_FAILED);
    }
    {
        QTemporaryDir empty;
        Recorder r(api, "unix:" + empty.path() + "/native");
        EXPECT_FALSE(r.connected());
        EXPECT_EQ(r.state(), PA_CONTEXT_FAILED);
        EXPECT_EQ(pa_context_errno(r.context), PA_ERR_CONNECTIONREFUSED);
    }
    ASSERT_TRUE(iterations_pass());  // as at the end of the test above
}

}  // namespace
}  // namespace orvalis
