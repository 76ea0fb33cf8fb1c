// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulse_test_support.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <cmath>
#include <csignal>

#include "wait.h"

namespace orvalis::testing {

// Gives capture tests a Qt application, test signals, players, a control client and sound servers
// of their own. Work takes two paths: child processes such as sox, pacat and the daemons, and
// libpulse contexts whose callbacks run while wait_until turns the event loop. PrivatePulse and
// PrivatePipeWire each build a temporary folder, start their daemons in it and hand out a unix
// socket address, which players, pactl and PulseControl take as their server. Failure is mostly a
// false or an empty result, but PulseControl's requests return an empty string for success.
QCoreApplication& test_app() {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // are static and set up before the instance.
    static int argc = 1;
    static char name[] = "pulse_capture_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

pa_context* connect_ready_context(pa_mainloop_api* api, const char* name, const QString& server,
                                  pa_proplist* properties) {
    pa_context* context = properties != nullptr
                              ? pa_context_new_with_proplist(api, name, properties)
                              : pa_context_new(api, name);
    if (context == nullptr) return nullptr;
    // Held in a local so that constData() stays valid through the connect call.
    const QByteArray address = server.toUtf8();
    const auto state = [&] { return pa_context_get_state(context); };
    // The wait ends on READY or on a failed or terminated state, so a refused connection is
    // noticed without waiting out the time limit; the state is then checked again to tell the two
    // apart. NOAUTOSPAWN keeps libpulse from starting a server of its own when none answers.
    const bool ready =
        pa_context_connect(context, server.isEmpty() ? nullptr : address.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        wait_until([&] { return state() == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state()); }) &&
        state() == PA_CONTEXT_READY;
    if (!ready) {
        pa_context_disconnect(context);
        pa_context_unref(context);
        return nullptr;
    }
    return context;
}

// buffer.data points into the vector's storage. Resizing bytes could leave it dangling, and a
// copied TestBuffer would still point at the original's bytes.
TestBuffer::TestBuffer(std::uint32_t length) : bytes(length) {
    buffer.data = bytes.data();
    buffer.buffer_length = length;
}

// Joins little-endian byte pairs, left and right samples alternating: 0x34 0x12 gives 0x1234, and
// 0xFF 0xFF gives -1. An odd last byte is dropped, and bytes must not exceed what h.data holds.
std::vector<std::int16_t> samples_of(const WaveBuffer& h, std::uint32_t bytes) {
    std::vector<std::int16_t> out(bytes / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(h.data[2 * i] | (h.data[2 * i + 1] << 8)));
    }
    return out;
}

namespace {

// By the PID the test started, while it runs.
void signal_process(const QProcess& process, int signal) {
    // The PID test matters because kill() with PID 0 would signal the test's whole process group.
    if (process.state() != QProcess::NotRunning && process.processId() > 0) {
        ::kill(static_cast<pid_t>(process.processId()), signal);
    }
}

// Blocks without turning the test's event loop, so libpulse contexts in this process make no
// progress while the command runs.
bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr,
         const QString& server = {}) {
    QProcess p;
    if (!server.isEmpty()) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", server);
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    // False covers a program that could not be started as well as one still running after 30 s. In
    // both cases out is left untouched.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (out != nullptr) {
        *out = p.readAllStandardOutput();
    }
    // The exit status is checked as well, since an exit code means nothing after a crash.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

// Makes each channel as a mono file with its own level, then merges the two with sox -M. Dither is
// off (-D), so no noise is added to the sine. The file names are fixed, so a second call with the
// same folder overwrites the first tone. Empty when a sox run fails.
QString make_tone(const QString& folder, double left_db, double right_db, int seconds, int hertz) {
    const QString l = folder + "/l.wav", r = folder + "/r.wav", out = folder + "/tone.wav";
    const auto mono = [&](const QString& file, double db) {
        return run("sox", {"-D", "-n", "-r", "44100", "-b", "16", "-c", "1", file, "synth",
                           QString::number(seconds), "sine", QString::number(hertz), "vol",
                           QString::number(db) + "dB"});
    };
    if (!mono(l, left_db) || !mono(r, right_db) || !run("sox", {"-M", l, r, out})) {
        return {};
    }
    return out;
}

QString make_counter(const QString& folder, int seconds) {
    const QString out = folder + "/counter.raw";
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    QByteArray bytes;
    const int frames = 44100 * seconds;
    // A frame takes 4 bytes: two channels of 16 bits.
    bytes.resize(frames * 4);
    for (int n = 0; n < frames; ++n) {
        // Frame 0 holds 1 and -1, stored as 01 00 FF FF; frame 29999 holds 30000 and -30000, and
        // frame 30000 starts again at 1. The values fit 16 bits and are never 0, so silence cannot
        // pass for a counted frame, and the opposite signs tell the channels apart.
        const auto l = static_cast<std::uint16_t>(n % 30000 + 1);
        const auto r = static_cast<std::uint16_t>(-(n % 30000 + 1));
        bytes[4 * n] = static_cast<char>(l & 0xFF);
        bytes[4 * n + 1] = static_cast<char>(l >> 8);
        bytes[4 * n + 2] = static_cast<char>(r & 0xFF);
        bytes[4 * n + 3] = static_cast<char>(r >> 8);
    }
    file.write(bytes);
    return out;
}

Player::Player(const QString& file, const QString& sink, bool raw, const QString& server,
               int latency_ms, const QString& name)
    : server_(server), name_(name) {
    static int players = 0;  // each player known by its own name
    // wait_playing finds the player by this name, so a caller passing its own name should keep it
    // unique on that server. The count is per process, starts at orvalis-test-player-1 and moves
    // only for unnamed players.
    if (name_.isEmpty()) name_ = QString("orvalis-test-player-%1").arg(++players);
    QStringList args = {"--playback", "--device=" + sink, "--client-name=" + name_};
    if (latency_ms > 0) {
        args << "--latency-msec=" + QString::number(latency_ms);
    }
    // A raw file has no header, so pacat must be told the format, which is the one make_counter
    // writes. A WAV file carries its own.
    if (raw) {
        args << "--raw"
             << "--format=s16le"
             << "--rate=44100"
             << "--channels=2";
    } else {
        args << "--file-format=wav";
    }
    args << file;
    if (!server.isEmpty()) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", server);
        process_.setProcessEnvironment(env);
    }
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Returns before pacat is up. If it cannot start or soon exits, that shows only as
    // wait_playing returning false.
    process_.start("pacat", args);
}

Player::~Player() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();  // by its PID
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

// Each look runs pactl and searches for the name in its quotes, so orvalis-test-player-1 does not
// match orvalis-test-player-10. pactl is skipped while pacat is not running, but a pacat that has
// exited does not end the wait early.
bool Player::wait_playing(int timeout_ms) {
    return wait_until(
        [&] {
            return process_.state() == QProcess::Running &&
                   pactl({"list", "sink-inputs"}, server_).contains("\"" + name_ + "\"");
        },
        timeout_ms);
}

// Turns each level into a peak sample value: 0 dB gives 32767 and -20 dB gives 32767 * 0.1,
// rounded to 3277. Levels must not be above 0, or the peak no longer fits 16 bits.
PausablePlayer::PausablePlayer(const QString& server, const QString& sink, const QString& name,
                               double left_db, double right_db)
    : left_(static_cast<std::int16_t>(std::lround(32767 * std::pow(10.0, left_db / 20)))),
      right_(static_cast<std::int16_t>(std::lround(32767 * std::pow(10.0, right_db / 20)))) {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, name.toUtf8().constData());
    context_ = connect_ready_context(loop_.api(), name.toUtf8().constData(), server, props);
    // libpulse keeps its own copy of the list, so it is freed whether or not the connection came
    // up.
    pa_proplist_free(props);
    if (context_ == nullptr) return;
    constexpr pa_sample_spec format = {PA_SAMPLE_S16LE, 44100, 2};
    stream_ = pa_stream_new(context_, "tone", &format, nullptr);
    if (stream_ == nullptr) return;
    pa_buffer_attr attr;
    // The largest value leaves a field to the server's choice.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 44100 frames * 4 bytes * 0.05 s = 8820 bytes. With PA_STREAM_ADJUST_LATENCY the server tries
    // to fit the whole latency, the sink's included, into this.
    attr.tlength = 8820;  // 50 ms, as the other players ask for
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Set before connecting, so that the server's first request for data finds it.
    pa_stream_set_write_callback(stream_, &PausablePlayer::on_writable, this);
    pa_stream_connect_playback(stream_, sink.toUtf8().constData(), &attr, PA_STREAM_ADJUST_LATENCY,
                               nullptr, nullptr);
}

// The write callback holds this, so it is cleared before the stream is taken down. The stream goes
// before its context, and loop_, a member, outlives both.
PausablePlayer::~PausablePlayer() {
    if (stream_ != nullptr) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
}

// When the constructor gave up, stream_ is null and the answer is false at once, with no wait.
bool PausablePlayer::wait_playing(int timeout_ms) {
    return stream_ != nullptr &&
           wait_until([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; }, timeout_ms);
}

bool PausablePlayer::set_paused(bool paused) {
    if (stream_ == nullptr) return false;
    int done = -1;  // the server's answer: 1 done, 0 refused
    pa_operation* operation = pa_stream_cork(
        stream_, paused ? 1 : 0,
        [](pa_stream*, int success, void* answer) { *static_cast<int*>(answer) = success; }, &done);
    if (operation == nullptr) return false;
    const bool answered = wait_until([&] { return done >= 0; });
    // The callback writes into done, a local; cancelling keeps a late answer from writing there
    // after this method has returned.
    if (!answered) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done == 1;
}

void PausablePlayer::on_writable(pa_stream* stream, std::size_t bytes, void* self) {
    auto& player = *static_cast<PausablePlayer*>(self);
    // Whole frames only, two samples each: 8820 bytes give 2205 frames and 4410 samples. A
    // remainder below 4 bytes is not filled.
    std::vector<std::int16_t> samples(bytes / 4 * 2);
    // frame_ carries on from the previous call, so the sine has no phase jump between blocks or
    // across a pause. Taking the phase from the count also keeps rounding errors from adding up.
    for (std::size_t i = 0; i < samples.size(); i += 2, ++player.frame_) {
        const double phase = 2 * M_PI * 1000 * static_cast<double>(player.frame_) / 44100;
        samples[i] = static_cast<std::int16_t>(std::lround(player.left_ * std::sin(phase)));
        samples[i + 1] = static_cast<std::int16_t>(std::lround(player.right_ * std::sin(phase)));
    }
    // With no free callback libpulse copies the data, so the local vector may go when this
    // returns. Offset 0 with PA_SEEK_RELATIVE appends to what was written before.
    pa_stream_write(stream, samples.data(), samples.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
}

// The server goes to pactl through PULSE_SERVER in its environment. The command's success is not
// reported: a failed one gives whatever it printed, possibly nothing.
QString pactl(const QStringList& args, const QString& server) {
    QByteArray out;
    run("pactl", args, &out, server);
    return QString::fromUtf8(out);
}

namespace {

// Runs the loop until the server has answered `operation` (its callback has run).
bool wait_answered(pa_operation* operation) {
    // Takes over the caller's reference to the operation. True means only that it is no longer
    // running, which also holds when a lost connection cancelled it. Callers therefore start their
    // result at -1 or false and check it afterwards.
    if (operation == nullptr) return false;
    const bool answered =
        wait_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!answered) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return answered;
}

// For the info lists: `*found` once the server lists the object asked for.
template <typename Info>
void note_found(pa_context*, const Info* info, int eol, void* found) {
    // libpulse calls this once per entry with eol 0, then with a positive eol at the end or a
    // negative one on error. An object that does not exist therefore leaves found as it was.
    if (eol == 0 && info != nullptr) *static_cast<bool*>(found) = true;
}

void note_success(pa_context*, int success, void* answer) { *static_cast<int*>(answer) = success; }

}  // namespace

PulseControl::PulseControl(const QString& server) {
    context_ = connect_ready_context(loop_.api(), "orvalis-test-control", server);
    if (context_ == nullptr) return;
    // Installed before subscribing, so the first event is already counted.
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
            ++static_cast<PulseControl*>(self)->events_;
        },
        this);
    int done = -1;
    // The mask covers the four kinds of object that the requests below look up. subscribed_ stays
    // false when the connection or the subscription fails, and each request checks it before
    // touching context_.
    subscribed_ = wait_answered(pa_context_subscribe(
                      context_,
                      static_cast<pa_subscription_mask_t>(
                          PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                          PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
                      note_success, &done)) &&
                  done == 1;
}

PulseControl::~PulseControl() {
    if (context_ != nullptr) {
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
}

// Looks, then sleeps until the event count moves, and looks again. shown() itself turns the event
// loop: if seen is 4 and an event makes it 5 during the look, the wait ends at once and the look
// is repeated. Gives up when no event comes within one wait or the connection is lost; the time
// limit starts anew each round.
bool PulseControl::wait_shown(const std::function<bool()>& shown) {
    for (;;) {
        const int seen = events_;  // taken before the look, so no change between goes unseen
        if (shown()) return true;
        if (!wait_until([&] {
                return events_ != seen || pa_context_get_state(context_) != PA_CONTEXT_READY;
            }) ||
            pa_context_get_state(context_) != PA_CONTEXT_READY) {
            return false;
        }
    }
}

// success must be a reference: callers pass it along with the request that fills it, and it is
// still -1 at the call. The callback sets it during wait_answered. The error number belongs to the
// context's latest failure, so it is read before any other request.
QString PulseControl::answer_of(pa_operation* operation, const int& success) {
    if (!wait_answered(operation) || success < 0) return "no answer from the server";
    if (success == 0) return QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
    return {};
}

// Looks up the stream and the sink in one pass and sends the move only after a pass finds both. A
// sink or stream that appears later raises an event, which makes wait_shown look again.
QString PulseControl::move_sink_input(std::uint32_t index, const QString& sink) {
    if (!subscribed_) return "not connected";
    const QByteArray name = sink.toUtf8();
    const bool shown = wait_shown([&] {
        bool input = false, output = false;
        return wait_answered(pa_context_get_sink_input_info(
                   context_, index, note_found<pa_sink_input_info>, &input)) &&
               wait_answered(pa_context_get_sink_info_by_name(context_, name.constData(),
                                                              note_found<pa_sink_info>, &output)) &&
               input && output;
    });
    if (!shown)
        return "the server never showed sink input " + QString::number(index) + " and " + sink;
    int success = -1;
    return answer_of(pa_context_move_sink_input_by_name(context_, index, name.constData(),
                                                        note_success, &success),
                     success);
}

// Works as move_sink_input does, with the roles turned round: output is the record stream and
// input the source it is to record from.
QString PulseControl::move_source_output(std::uint32_t index, const QString& source) {
    if (!subscribed_) return "not connected";
    const QByteArray name = source.toUtf8();
    const bool shown = wait_shown([&] {
        bool output = false, input = false;
        return wait_answered(pa_context_get_source_output_info(
                   context_, index, note_found<pa_source_output_info>, &output)) &&
               wait_answered(pa_context_get_source_info_by_name(
                   context_, name.constData(), note_found<pa_source_info>, &input)) &&
               output && input;
    });
    if (!shown)
        return "the server never showed source output " + QString::number(index) + " and " + source;
    int success = -1;
    return answer_of(pa_context_move_source_output_by_name(context_, index, name.constData(),
                                                           note_success, &success),
                     success);
}

// Waits only for the source to exist. An empty answer means the request was accepted, so
// PrivatePipeWire::bring_up goes on to poll for the new default.
QString PulseControl::set_default_source(const QString& source) {
    if (!subscribed_) return "not connected";
    const QByteArray name = source.toUtf8();
    const bool shown = wait_shown([&] {
        bool found = false;
        return wait_answered(pa_context_get_source_info_by_name(
                   context_, name.constData(), note_found<pa_source_info>, &found)) &&
               found;
    });
    if (!shown) return "the server never showed " + source;
    int success = -1;
    return answer_of(
        pa_context_set_default_source(context_, name.constData(), note_success, &success), success);
}

QString PulseControl::set_default_sink(const QString& sink) {
    if (!subscribed_) return "not connected";
    const QByteArray name = sink.toUtf8();
    const bool shown = wait_shown([&] {
        bool found = false;
        return wait_answered(pa_context_get_sink_info_by_name(context_, name.constData(),
                                                              note_found<pa_sink_info>, &found)) &&
               found;
    });
    if (!shown) return "the server never showed " + sink;
    int success = -1;
    return answer_of(
        pa_context_set_default_sink(context_, name.constData(), note_success, &success), success);
}

// A stream that has already ended is never found, so the call waits until wait_shown gives up and
// then reports it as not shown.
QString PulseControl::kill_source_output(std::uint32_t index) {
    if (!subscribed_) return "not connected";
    const bool shown = wait_shown([&] {
        bool found = false;
        return wait_answered(pa_context_get_source_output_info(
                   context_, index, note_found<pa_source_output_info>, &found)) &&
               found;
    });
    if (!shown) return "the server never showed source output " + QString::number(index);
    int success = -1;
    return answer_of(pa_context_kill_source_output(context_, index, note_success, &success),
                     success);
}

PrivatePulse::PrivatePulse(const QString& null_sink) {
    if (!dir_.isValid()) {
        return;
    }
    const QString root = dir_.path();
    const QString socket = root + "/native";
    // The socket lies in the temporary folder, so several servers can run side by side.
    server_ = "unix:" + socket;
    QFile script(root + "/server.pa");
    if (!script.open(QIODevice::WriteOnly)) {
        return;
    }
    QString pa = "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket + "\n";
    if (!null_sink.isEmpty()) {
        pa += "load-module module-null-sink " + null_sink + "\n";
        // The name is fixed here, so a caller's own null_sink line must keep sink_name=meter.
        pa += "set-default-source meter.monitor\n";
    }
    script.write(pa.toUtf8());
    // Closing flushes the script to disk before the daemon reads it.
    script.close();

    auto env = QProcessEnvironment::systemEnvironment();
    // No display and no session bus: the daemon must not take the session's D-Bus name.
    env.remove("DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("HOME", root);
    env.insert("XDG_RUNTIME_DIR", root);
    env.insert("PULSE_RUNTIME_PATH", root + "/runtime");
    env.insert("PULSE_STATE_PATH", root + "/state");
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(root + "/pulse.log");
    // Run with -n and -F, the daemon loads this script instead of the default one. Without
    // daemonizing, process_ is the daemon itself, so its PID is the right one for freeze and
    // kill_now. The idle time of -1 keeps it up while no client is connected.
    process_.start("pulseaudio",
                   {"-n", "-F", root + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
                    "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--system=no",
                    "--disallow-exit", "--log-target=stderr"});
    process_.waitForStarted(10000);
    // A running process may not be listening yet, so it counts as started only once pactl gets an
    // answer. The wait stops early if the daemon exits.
    wait_until([&] {
        QByteArray out;
        started_ = process_.state() == QProcess::Running && run("pactl", {"info"}, &out, server_);
        return started_ || process_.state() == QProcess::NotRunning;
    });
    // The log is printed now because the temporary folder goes away with this object.
    if (!started_) {
        QFile log(root + "/pulse.log");
        if (log.open(QIODevice::ReadOnly)) {
            qWarning("pulseaudio did not start:\n%s", log.readAll().constData());
        }
    }
}

PrivatePulse::~PrivatePulse() {
    thaw();  // a stopped daemon would not act on the SIGTERM
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

// Works on a frozen daemon too, as SIGKILL does not wait for SIGCONT. started() keeps its value
// afterwards.
void PrivatePulse::kill_now() {
    process_.kill();
    process_.waitForFinished(30000);
}

void PrivatePulse::freeze() { signal_process(process_, SIGSTOP); }

void PrivatePulse::thaw() { signal_process(process_, SIGCONT); }

namespace {

void stop_process(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();  // by its PID
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// Takes the last 2000 bytes, so the text may begin in the middle of a line.
QString tail_of(const QString& file) {
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll().right(2000));
}

}  // namespace

PrivatePipeWire::PrivatePipeWire() { bring_up(); }

// Each step needs the one before it, so the first failure ends the sequence and leaves its reason
// in problem_, which makes started() false. The early checks set problem_ directly, since there is
// no daemon to stop yet.
void PrivatePipeWire::bring_up() {
    for (const char* program :
         {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            problem_ = QString::fromLatin1(program) +
                       " is not installed (scripts/install-deps.sh test installs it)";
            return;
        }
    }
    if (!dir_.isValid()) {
        problem_ = "no folder for its runtime";
        return;
    }
    const QString root = dir_.path();
    const QString runtime = root + "/run", home = root + "/home";
    QDir().mkpath(runtime);
    QDir().mkpath(home);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // pipewire-pulse puts its socket at this place under XDG_RUNTIME_DIR, so the path must agree
    // with the runtime folder set below.
    server_ = "unix:" + runtime + "/pulse/native";

    // Nothing of the session it runs in: no display, no other sound server, a bus of its own.
    env_ = QProcessEnvironment::systemEnvironment();
    // Some of these would override the folders set below: PIPEWIRE_RUNTIME_DIR, for one, is looked
    // at before XDG_RUNTIME_DIR.
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH",
          "PULSE_CLIENTCONFIG", "PULSE_COOKIE", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"}) {
        env_.remove(QString::fromLatin1(name));
    }
    env_.insert("HOME", home);
    env_.insert("XDG_RUNTIME_DIR", runtime);
    env_.insert("XDG_CONFIG_HOME", home + "/.config");
    env_.insert("XDG_STATE_HOME", home + "/.local/state");
    env_.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/bus");

    // The wait ends when the socket appears or the process dies, so the state is checked once more
    // afterwards. The later daemons are given this bus address and need it to be there.
    if (!start_daemon(
            bus_, "dbus-daemon",
            {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + root + "/bus"}) ||
        !wait_until([&] {
            return QFileInfo::exists(root + "/bus") || bus_.state() != QProcess::Running;
        }) ||
        bus_.state() != QProcess::Running) {
        fail("dbus-daemon", root + "/dbus-daemon.log");
        return;
    }
    // wireplumber and pipewire-pulse connect through the pipewire-0 socket, so it must exist
    // before they start.
    if (!start_daemon(pipewire_, "pipewire", {}) || !wait_until([&] {
            return QFileInfo::exists(runtime + "/pipewire-0") ||
                   pipewire_.state() != QProcess::Running;
        }) ||
        pipewire_.state() != QProcess::Running) {
        fail("pipewire", root + "/pipewire.log");
        return;
    }
    // There is no socket to wait for here; whether wireplumber does its work shows in the last
    // wait, when the default source changes.
    if (!start_daemon(wireplumber_, "wireplumber", {})) {
        fail("wireplumber", root + "/wireplumber.log");
        return;
    }
    QByteArray out;
    if (!start_daemon(pulse_, "pipewire-pulse", {}) || !wait_until([&] {
            return run("pactl", {"info"}, &out, server_) || pulse_.state() != QProcess::Running;
        }) ||
        pulse_.state() != QProcess::Running) {
        fail("pipewire-pulse", root + "/pipewire-pulse.log");
        return;
    }
    if (!run("pactl",
             {"load-module", "module-null-sink", "sink_name=meter", "rate=44100", "channels=2",
              "format=s16le", "sink_properties=device.description=MeterSink"},
             nullptr, server_)) {
        fail("the null sink", root + "/pipewire-pulse.log");
        return;
    }
    // Asked once the server shows the source, through a client that stays until the server
    // reports the new default (pactl could lose the request: see PulseControl).
    PulseControl control(server_);
    const QString refused = control.set_default_source("meter.monitor");
    if (!refused.isEmpty()) {
        fail("the default source (" + refused + ")", root + "/pipewire-pulse.log");
        return;
    }
    const bool default_source = wait_until([&] {
        return run("pactl", {"info"}, &out, server_) &&
               out.contains("Default Source: meter.monitor") &&
               wireplumber_.state() == QProcess::Running;
    });
    if (!default_source) fail("wireplumber", root + "/wireplumber.log");
}

PrivatePipeWire::~PrivatePipeWire() { stop(); }

void PrivatePipeWire::freeze() { signal_process(pulse_, SIGSTOP); }

void PrivatePipeWire::thaw() { signal_process(pulse_, SIGCONT); }

bool PrivatePipeWire::start_daemon(QProcess& process, const QString& program,
                                   const QStringList& args) {
    process.setProcessEnvironment(env_);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The log is named after the program, and the paths bring_up passes to fail() rely on that.
    process.setStandardOutputFile(dir_.path() + "/" + program + ".log");
    process.start(program, args);
    return process.waitForStarted(10000);
}

void PrivatePipeWire::fail(const QString& what, const QString& log) {
    // The log's tail is read before stop(), so it ends with the failure and not with shutdown
    // messages.
    problem_ = what + " did not come up:\n" + tail_of(log);
    stop();
}

void PrivatePipeWire::stop() {
    thaw();  // a stopped daemon would not act on the SIGTERM
    // Clients go before the servers they use: pipewire-pulse first and the bus last, each waited
    // for before the next is signalled. Daemons that were not started are skipped, so this also
    // serves a bring-up that failed halfway.
    for (QProcess* p : {&pulse_, &wireplumber_, &pipewire_, &bus_}) stop_process(*p);
}

void PrivatePipeWire::kill_now() {
    // wireplumber and the bus keep running until stop(). problem_ is not touched, so started()
    // stays true after the kill.
    for (QProcess* p : {&pulse_, &pipewire_}) {
        p->kill();
        p->waitForFinished(30000);
    }
}

}  // namespace orvalis::testing
