// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test support for the sound-server input: the Qt application, a client that takes the returned
// buffers, a tone player and private sound servers (a PulseAudio daemon; PipeWire with its
// PulseAudio service). Waiting is tests/support/wait.h's.
#include <pulse/context.h>
#include <pulse/stream.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qt_pulse_mainloop.h"
#include "wave_input.h"

namespace orvalis::testing {

QCoreApplication& test_app();

// A libpulse context on `api`, connected to `server` (the client's default when empty) and
// ready, with `properties` when given; nullptr when it did not get there. The caller disconnects
// and unrefs it.
pa_context* connect_ready_context(pa_mainloop_api* api, const char* name,
                                  const QString& server = {}, pa_proplist* properties = nullptr);

// The device's client: each returned buffer goes to `handler`, from wherever the device hands
// it back (a read callback for a filled one, the event loop for what a reset gives back).
class BufferSink final : public WaveInputClient {
  public:
    explicit BufferSink(std::function<void(WaveBuffer*)> handler) : handler_(std::move(handler)) {}
    void buffer_done(WaveBuffer* buffer) override { handler_(buffer); }

  private:
    std::function<void(WaveBuffer*)> handler_;
};

// A buffer owned by the test, of the device's size unless told: its bytes, lent through `buffer`.
struct TestBuffer {
    explicit TestBuffer(std::uint32_t length = static_cast<std::uint32_t>(kBufferBytes));
    std::vector<std::uint8_t> bytes;
    WaveBuffer buffer;
};

// Samples of a returned buffer as int16 pairs.
std::vector<std::int16_t> samples_of(const WaveBuffer& h, std::uint32_t bytes);

// A stereo file for pacat: a sine (1 kHz unless told) at the given levels (dBFS), made by sox.
QString make_tone(const QString& folder, double left_db, double right_db, int seconds,
                  int hertz = 1000);
// A raw s16le stereo file whose frame n holds (n % 30000 + 1, -(n % 30000 + 1)): a missing or
// repeated frame shows as a break in the count.
QString make_counter(const QString& folder, int seconds);

// pacat playing a file into a sink of the server in PULSE_SERVER (or `server`), asking for
// `latency_ms` (0: pacat's default of about 2 s, which makes an idle null sink work in blocks that
// long unless the capture stream asks for less), known to the server as application `name`
// (unless empty: a name of its own).
class Player {
  public:
    Player(const QString& file, const QString& sink, bool raw, const QString& server = {},
           int latency_ms = 50, const QString& name = {});
    ~Player();
    // True once the server lists the player's stream.
    bool wait_playing(int timeout_ms = 30000);

  private:
    QProcess process_;
    QString server_;
    QString name_;
};

// A player of the test's own process that can pause, as media players do: its stream is corked
// and sends nothing while paused. It plays a 1 kHz sine at the given levels (dBFS) into `sink`
// of `server`, known to the server as application `name`, for as long as it lives. Needs the
// test's event loop running (wait_until) for its stream to get going.
class PausablePlayer {
  public:
    PausablePlayer(const QString& server, const QString& sink, const QString& name, double left_db,
                   double right_db);
    ~PausablePlayer();
    PausablePlayer(const PausablePlayer&) = delete;
    PausablePlayer& operator=(const PausablePlayer&) = delete;

    // True once its stream plays.
    bool wait_playing(int timeout_ms = 30000);
    // Pauses or resumes, and waits until the server has done it.
    bool set_paused(bool paused);

  private:
    static void on_writable(pa_stream* stream, std::size_t bytes, void* self);

    QtPulseMainloop loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::int16_t left_ = 0, right_ = 0;  // the sine's peaks
    std::uint64_t frame_ = 0;            // the next frame to play
};

// Output of pactl (with -s `server` when given).
QString pactl(const QStringList& args, const QString& server = {});

// A client of `server` for the changes a test asks for, which stays connected while the test
// waits for them to show. PipeWire's PulseAudio service answers a move or a new default as soon
// as it has queued the change for the session manager on the asking client's own PipeWire
// connection, and drops that connection with whatever it still holds when the client goes: pactl,
// gone the moment it has the answer, loses such a change now and then. Needs the test's event
// loop running (wait_until).
class PulseControl {
  public:
    explicit PulseControl(const QString& server);
    ~PulseControl();
    PulseControl(const PulseControl&) = delete;
    PulseControl& operator=(const PulseControl&) = delete;

    // Connected, and told of every change of outputs, inputs, sink inputs and source outputs.
    bool connected() const { return subscribed_; }
    // Each asks once this client is shown what the change needs (a stream or output the server
    // has not yet shown it is refused), and gives the server's answer: empty when done, else why
    // not. That the change took effect is for the caller to wait for.
    QString move_sink_input(std::uint32_t index, const QString& sink);
    QString move_source_output(std::uint32_t index, const QString& source);
    QString set_default_source(const QString& source);
    QString set_default_sink(const QString& sink);
    // Ends the record stream (source output) `index`, as a mixer can.
    QString kill_source_output(std::uint32_t index);

  private:
    // Waits, on this client's events, until `shown` holds of what the server lists.
    bool wait_shown(const std::function<bool()>& shown);
    QString answer_of(pa_operation* operation, const int& success);

    QtPulseMainloop loop_;
    pa_context* context_ = nullptr;
    bool subscribed_ = false;
    int events_ = 0;  // the server's change events so far
};

// A PulseAudio daemon of the test's own, so it can be killed or configured as a test needs.
class PrivatePulse {
  public:
    // `null_sink` is the module-null-sink argument line; empty for a server with no sink and
    // no source at all.
    explicit PrivatePulse(
        const QString& null_sink = "sink_name=meter rate=44100 channels=2 format=s16le");
    ~PrivatePulse();
    bool started() const { return started_; }
    QString server() const { return server_; }
    QString folder() const { return dir_.path(); }
    // SIGKILL by PID, then reaped.
    void kill_now();
    // SIGSTOP by PID: the server still takes connections (the kernel queues them) and answers
    // nothing. SIGCONT undoes it; the destructor does so before it stops the daemon.
    void freeze();
    void thaw();

  private:
    QTemporaryDir dir_;
    QProcess process_;
    QString server_;
    bool started_ = false;
};

// PipeWire as a desktop runs it, of the test's own: pipewire, wireplumber and pipewire-pulse on a
// session bus of their own in a private runtime folder, with a null sink "meter" (44.1 kHz
// stereo) made through pipewire-pulse and its monitor the default source. Every daemon is
// stopped by its PID.
class PrivatePipeWire {
  public:
    PrivatePipeWire();
    ~PrivatePipeWire();
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    bool started() const { return problem_.isEmpty(); }
    // Why the daemons cannot run here (a program missing, one that did not answer, its log).
    QString problem() const { return problem_; }
    QString server() const { return server_; }  // for PULSE_SERVER
    // The server goes away: SIGKILL to pipewire-pulse and pipewire, then reaped.
    void kill_now();
    // SIGSTOP to pipewire-pulse, by its PID: connections are queued and nothing is answered.
    // SIGCONT undoes it; the destructor does so before it stops the daemons.
    void freeze();
    void thaw();

  private:
    void bring_up();
    bool start_daemon(QProcess& process, const QString& program, const QStringList& args);
    void fail(const QString& what, const QString& log);
    void stop();

    QTemporaryDir dir_;
    QProcessEnvironment env_;
    // Newest last: stopped in the reverse order.
    QProcess bus_, pipewire_, wireplumber_, pulse_;
    QString server_;
    QString problem_;
};

}  // namespace orvalis::testing
