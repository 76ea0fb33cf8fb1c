// SPDX-License-Identifier: GPL-3.0-or-later
// The sound-server input against daemons of the test's own: one that is killed mid-run, none at
// all, one without an input, one whose input runs at another rate and channel count; and what
// the meter records followed as the server changes, on PulseAudio and on PipeWire through its
// PulseAudio service alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture_stream.h"
#include "pulse_test_support.h"
#include "pulse_wave_input.h"
#include "wait.h"

namespace orvalis {
namespace {

using namespace orvalis::testing;

constexpr const char* kOpenMessage =
    "WaveInOpen Error. Soundcard input channel may be in use by another program.";

// The meter as far as the capture stream sees it: the peaks of each buffer, the close query asked
// again once the drain is over (as the window does), and the failure messages.
class Host final : public BufferConsumer {
  public:
    void consume(CaptureBuffer buffer) override {
        int l = 0, r = 0;
        for (std::size_t i = 0; i + 3 < buffer.size(); i += 4) {
            const auto sample = [&](std::size_t at) {
                return std::abs(int{static_cast<std::int16_t>(
                    static_cast<std::uint16_t>(buffer[at] | (buffer[at + 1] << 8)))});
            };
            l = std::max(l, sample(i));
            r = std::max(r, sample(i + 2));
        }
        peaks.emplace_back(l, r);
    }
    void capture_closed() override { closed = stream != nullptr && stream->close_query(); }
    void capture_failed(std::string_view message) override { fatals.emplace_back(message); }

    CaptureStream* stream = nullptr;
    std::vector<std::pair<int, int>> peaks;
    std::vector<std::string> fatals;
    bool closed = false;
};

// The options of a device that records `source` and puts its warnings into `warnings`.
PulseInputOptions warning_into(std::vector<std::string>& warnings, const std::string& source = {}) {
    PulseInputOptions options;
    options.source = source;
    options.warn = [&warnings](std::string_view line) { warnings.emplace_back(line); };
    return options;
}

class pulse_capture_private : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        if (std::string(info->name()).find("without_glib") != std::string::npos) {
            if (QCoreApplication::instance() != nullptr) {
                GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
            }
            qputenv("QT_NO_GLIB", "1");
        }
        test_app();
    }
    void use_server(const QString& server) { qputenv("PULSE_SERVER", server.toUtf8()); }

    std::unique_ptr<WaveInput> input = make_pulse_wave_input();
    Host host;
    CaptureStream stream{*input, host};
};

// Each kind of sound server a desktop runs, a daemon of the test's own: PulseAudio, and PipeWire
// with WirePlumber and its PulseAudio service (a skip, saying why, where those cannot run).
enum class Server { pulseaudio, pipewire };

void PrintTo(Server server, std::ostream* os) {
    *os << (server == Server::pulseaudio ? "pulseaudio" : "pipewire");
}

class pulse_capture_on : public pulse_capture_private,
                         public ::testing::WithParamInterface<Server> {
  protected:
    void SetUp() override {
        pulse_capture_private::SetUp();
        if (GetParam() == Server::pulseaudio) {
            pulse = std::make_unique<PrivatePulse>();
            ASSERT_TRUE(pulse->started()) << "pulseaudio did not start";
            server = pulse->server();
        } else {
            pipewire = std::make_unique<PrivatePipeWire>();
            if (!pipewire->started()) {
                GTEST_SKIP() << "PipeWire cannot run here: " << pipewire->problem().toStdString();
            }
            server = pipewire->server();
        }
        use_server(server);
    }
    void kill_server() {
        if (pulse) pulse->kill_now();
        if (pipewire) pipewire->kill_now();
    }

    std::unique_ptr<PrivatePulse> pulse;
    std::unique_ptr<PrivatePipeWire> pipewire;
    QString server;
};

INSTANTIATE_TEST_SUITE_P(server, pulse_capture_on,
                         ::testing::Values(Server::pulseaudio, Server::pipewire),
                         [](const ::testing::TestParamInfo<Server>& param) {
                             return std::string(param.param == Server::pulseaudio ? "pulseaudio"
                                                                                  : "pipewire");
                         });

// The tone's peaks as the server gives them (PipeWire's null sink works in 32-bit float whatever
// it is asked for, and converts), and the failure at the next replacement once it is killed.
TEST_P(pulse_capture_on, a_tone_is_read_and_a_killed_server_fails_the_next_replacement) {
    QTemporaryDir folder;
    const QString tone = make_tone(folder.path(), -6, -12, 30);
    ASSERT_FALSE(tone.isEmpty());
    Player player(tone, "meter", false, server);
    ASSERT_TRUE(player.wait_playing());

    host.stream = &stream;
    stream.open_capture();
    ASSERT_TRUE(host.fatals.empty());
    // The first buffers may hold the silence from before the tone reached the sink.
    ASSERT_TRUE(wait_until([&] {
        return host.peaks.size() >= 20 && std::abs(host.peaks.back().first - 16422) <= 330 &&
               std::abs(host.peaks.back().second - 8230) <= 170;
    })) << "the last buffer peaked at "
        << (host.peaks.empty() ? 0 : host.peaks.back().first) << ", "
        << (host.peaks.empty() ? 0 : host.peaks.back().second);

    kill_server();
    ASSERT_TRUE(wait_until([&] { return !host.fatals.empty(); }));
    EXPECT_EQ(host.fatals, (std::vector<std::string>{"In Prepare error 2"}));
}

// The sink input of the application `name` and the output it plays on ("#index", "sink").
std::pair<QString, QString> sink_input_of(const QString& name, const QString& server) {
    QString index, sink;
    for (const QString& line : pactl({"list", "sink-inputs"}, server).split('\n')) {
        const QString field = line.trimmed();
        if (field.startsWith("Sink Input #")) index = field.mid(12);
        if (field.startsWith("Sink: ")) sink = field.mid(6);
        if (field == "application.name = \"" + name + "\"") return {index, sink};
    }
    return {};
}

// The index of the output `name`, as sink_input_of gives it.
QString sink_index_of(const QString& name, const QString& server) {
    for (const QString& line : pactl({"list", "short", "sinks"}, server).split('\n')) {
        if (line.section('\t', 1, 1) == name) return line.section('\t', 0, 0);
    }
    return {};
}

// The server lists no record stream any more. It learns of a close from the closed connection,
// after the close has returned, so this waits for it.
::testing::AssertionResult source_outputs_gone(const QString& server) {
    QString left;
    if (wait_until([&] {
            left = pactl({"list", "short", "source-outputs"}, server).trimmed();
            return left.isEmpty();
        })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the server still lists " << left.toStdString();
}

// One application followed through its streams while another plays a quieter one into the
// same output: silence before it plays, its own tone (not the mix), its tone again after the
// meter's record stream is killed, silence again when it stops, its tone again when it plays
// again and after its stream is moved to another output, silence while it pauses; the meter
// never fails meanwhile.
void follow_one_application(const QString& server) {
    const QString sink = "meter";
    // Connected from before the move until it shows, so the server cannot drop the request.
    PulseControl control(server);
    ASSERT_TRUE(control.connected());
    ASSERT_FALSE(pactl({"load-module", "module-null-sink", "sink_name=second", "rate=44100",
                        "channels=2", "format=s16le"},
                       server)
                     .trimmed()
                     .isEmpty())
        << "no second output";
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath("loud") && QDir(folder.path()).mkpath("quiet"));
    const QString loud = make_tone(folder.path() + "/loud", -6, -12, 60);
    // At another pitch, so that in a mix with the tone their peaks add up.
    const QString quiet = make_tone(folder.path() + "/quiet", -20, -20, 60, 1700);
    ASSERT_FALSE(loud.isEmpty());
    ASSERT_FALSE(quiet.isEmpty());
    Player other(quiet, sink, false, server, 50, "Other Player");
    ASSERT_TRUE(other.wait_playing());

    PulseInputOptions options;
    options.source = "app:the PLAYER";
    auto input = make_pulse_wave_input(options);
    Host host;
    CaptureStream stream{*input, host};
    host.stream = &stream;
    stream.open_capture();
    ASSERT_TRUE(host.fatals.empty());
    ASSERT_TRUE(stream.device_open());

    // The last `n` buffers all peaked at (l, r) within `tolerance`.
    auto last_peaked_at = [&](std::size_t n, int l, int r, int tolerance) {
        if (host.peaks.size() < n) return false;
        return std::all_of(host.peaks.end() - static_cast<std::ptrdiff_t>(n), host.peaks.end(),
                           [&](const std::pair<int, int>& p) {
                               return std::abs(p.first - l) <= tolerance &&
                                      std::abs(p.second - r) <= tolerance;
                           });
    };
    const auto silent = [&] { return last_peaked_at(20, 0, 0, 0); };
    const auto the_tone = [&] { return last_peaked_at(5, 16422, 8230, 330); };
    auto report = [&] {
        return host.peaks.empty()
                   ? std::string("no buffer")
                   : "the last buffer peaked at " + std::to_string(host.peaks.back().first) + ", " +
                         std::to_string(host.peaks.back().second);
    };

    EXPECT_TRUE(wait_until(silent)) << "before it plays: " << report();
    for (int round = 0; round < 2; ++round) {
        {
            Player player(loud, sink, false, server, 50, "The Player");
            ASSERT_TRUE(player.wait_playing());
            EXPECT_TRUE(wait_until(the_tone, 15000)) << "round " << round << ": " << report();
            if (round == 0) {
                // The meter's own record stream ended from outside, as a mixer can, while the
                // player plays on: a new one, and the tone in the buffers after it.
                const auto record_stream = [&] {
                    return pactl({"list", "short", "source-outputs"}, server).section('\t', 0, 0);
                };
                bool number = false;
                const std::uint32_t index = record_stream().toUInt(&number);
                ASSERT_TRUE(number) << "the meter has no record stream";
                ASSERT_EQ(control.kill_source_output(index), "");
                const std::size_t killed_at = host.peaks.size();
                EXPECT_TRUE(wait_until([&] {
                    const QString now = record_stream();
                    return !now.isEmpty() && now != QString::number(index);
                })) << "no record stream after the kill";
                EXPECT_TRUE(wait_until(
                    [&] { return host.peaks.size() >= killed_at + 20 && the_tone(); }, 15000))
                    << "after its record stream was killed: " << report();
            }
            if (round == 1) {
                bool number = false;
                const std::uint32_t index =
                    sink_input_of("The Player", server).first.toUInt(&number);
                ASSERT_TRUE(number) << "the player has no sink input";
                ASSERT_EQ(control.move_sink_input(index, "second"), "");
                ASSERT_TRUE(wait_until([&] {
                    return sink_input_of("The Player", server).second ==
                           sink_index_of("second", server);
                })) << "the player was not moved";
                // Fresh buffers from the new output show the tone: the meter went with it.
                const std::size_t moved_at = host.peaks.size();
                EXPECT_TRUE(wait_until(
                    [&] { return host.peaks.size() >= moved_at + 20 && the_tone(); }, 15000))
                    << "after the move: " << report();
            }
        }
        EXPECT_TRUE(wait_until(silent)) << "after it stopped, round " << round << ": " << report();
    }
    {
        // A player that pauses: silence while paused (not the bars held where they were),
        // its tone again when it resumes.
        PausablePlayer player(server, sink, "The Player", -6, -12);
        ASSERT_TRUE(player.wait_playing());
        EXPECT_TRUE(wait_until(the_tone, 15000)) << "the pausable player: " << report();
        ASSERT_TRUE(player.set_paused(true));
        EXPECT_TRUE(wait_until(silent)) << "paused: " << report();
        ASSERT_TRUE(player.set_paused(false));
        EXPECT_TRUE(wait_until(the_tone, 15000)) << "resumed: " << report();
    }
    EXPECT_TRUE(host.fatals.empty());

    EXPECT_FALSE(stream.close_query());
    ASSERT_TRUE(wait_until([&] { return host.closed; }));
    EXPECT_TRUE(source_outputs_gone(server));
}

TEST_P(pulse_capture_on, one_application_is_followed_through_its_streams) {
    follow_one_application(server);
}

// The name of the source of index `index`.
QString source_name_of(const QString& index, const QString& server) {
    for (const QString& line : pactl({"list", "short", "sources"}, server).split('\n')) {
        if (line.section('\t', 0, 0) == index) return line.section('\t', 1, 1);
    }
    return {};
}

// What the meter records, switched while it runs and followed as the server changes: a stored
// source that is not there (the default input meanwhile, with a warning) recorded once it
// appears, the default output's monitor followed to a new default output, an application, the
// default input again; the buffers never stop, the meter never fails, and the old record stream
// goes each time.
void switch_what_is_recorded(const QString& server) {
    PulseControl control(server);
    ASSERT_TRUE(control.connected());
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath("loud") && QDir(folder.path()).mkpath("quiet"));
    const QString loud = make_tone(folder.path() + "/loud", -6, -12, 60);
    const QString quiet = make_tone(folder.path() + "/quiet", -20, -20, 60, 1700);
    ASSERT_FALSE(loud.isEmpty());
    ASSERT_FALSE(quiet.isEmpty());
    Player loud_player(loud, "meter", false, server, 50, "Loud Player");
    ASSERT_TRUE(loud_player.wait_playing());
    ASSERT_EQ(control.set_default_sink("meter"), "");

    std::vector<std::string> warnings;
    auto input = make_pulse_wave_input(warning_into(warnings));
    input->record_from("later.monitor", MissingSource::meter_default_meanwhile);
    Host host;
    CaptureStream stream{*input, host};
    host.stream = &stream;
    stream.open_capture();
    ASSERT_TRUE(host.fatals.empty());

    auto last_peaked_at = [&](std::size_t n, int l, int r) {
        if (host.peaks.size() < n) return false;
        return std::all_of(host.peaks.end() - static_cast<std::ptrdiff_t>(n), host.peaks.end(),
                           [&](const std::pair<int, int>& p) {
                               return std::abs(p.first - l) <= l / 40 &&
                                      std::abs(p.second - r) <= r / 40;
                           });
    };
    // Fresh buffers, after the step, of the tone asked for.
    auto shows = [&](const char* what, int l, int r) {
        const std::size_t from = host.peaks.size();
        EXPECT_TRUE(wait_until(
            [&] { return host.peaks.size() >= from + 10 && last_peaked_at(5, l, r); }, 15000))
            << what << ": the last buffer peaked at "
            << (host.peaks.empty() ? 0 : host.peaks.back().first) << ", "
            << (host.peaks.empty() ? 0 : host.peaks.back().second);
    };
    const auto one_record_stream = [&] {
        return wait_until([&] {
            return pactl({"list", "short", "source-outputs"}, server).trimmed().count('\n') == 0;
        });
    };
    // The meter's one record stream is on `source`, and fresh buffers come from it.
    auto records_from = [&](const char* source) {
        QString on;
        const std::size_t from = host.peaks.size();
        EXPECT_TRUE(wait_until([&] {
            const QString outputs = pactl({"list", "short", "source-outputs"}, server).trimmed();
            if (outputs.isEmpty() || outputs.contains('\n')) return false;
            on = source_name_of(outputs.section('\t', 1, 1), server);
            return on == source;
        })) << "the meter records from "
            << on.toStdString() << ", not " << source;
        EXPECT_TRUE(wait_until([&] { return host.peaks.size() >= from + 10; }));
    };
    shows("the default input while the stored source is not there", 16422, 8230);
    EXPECT_EQ(warnings, std::vector<std::string>{"the sound server has no source named "
                                                 "\"later.monitor\"; the meter meters the default "
                                                 "input until it has"});

    ASSERT_FALSE(pactl({"load-module", "module-null-sink", "sink_name=later", "rate=44100",
                        "channels=2", "format=s16le"},
                       server)
                     .trimmed()
                     .isEmpty())
        << "no second output";
    Player quiet_player(quiet, "later", false, server, 50, "Quiet Player");
    ASSERT_TRUE(quiet_player.wait_playing());
    shows("the stored source once it is there", 3277, 3277);
    EXPECT_TRUE(one_record_stream());

    input->record_from(kDefaultMonitorName, MissingSource::meter_default_meanwhile);
    shows("what the default output plays", 16422, 8230);
    EXPECT_TRUE(one_record_stream());
    input->record_from("app:loud player", MissingSource::meter_default_meanwhile);
    shows("one application", 16422, 8230);
    input->record_from("", MissingSource::meter_default_meanwhile);
    records_from("meter.monitor");
    ASSERT_EQ(control.set_default_source("later.monitor"), "");
    records_from("later.monitor");

    input->record_from(kDefaultMonitorName, MissingSource::meter_default_meanwhile);
    records_from("meter.monitor");
    // The server moves the players along with a new default output: from here on, where the
    // meter records from is the server's word.
    ASSERT_EQ(control.set_default_sink("later"), "");
    records_from("later.monitor");
    EXPECT_TRUE(host.fatals.empty());
    EXPECT_EQ(warnings.size(), 1u) << warnings.back();

    EXPECT_FALSE(stream.close_query());
    ASSERT_TRUE(wait_until([&] { return host.closed; }));
    EXPECT_TRUE(source_outputs_gone(server));
}

TEST_P(pulse_capture_on, what_is_recorded_switches_and_follows_the_server) {
    switch_what_is_recorded(server);
}

// The sources the meter's own record streams (source outputs of its client) are on, as the
// server lists them.
QStringList meter_record_streams(const QString& server) {
    QStringList on;
    QString source;
    for (const QString& line : pactl({"list", "source-outputs"}, server).split('\n')) {
        const QString field = line.trimmed();
        if (field.startsWith("Source Output #")) source.clear();
        if (field.startsWith("Source: ")) source = source_name_of(field.mid(8), server);
        if (field == "application.name = \"Orvalis\"") on << source;
    }
    return on;
}

// The meter ends up with one record stream, on `source`, and says it records from there.
::testing::AssertionResult at_rest_on(const QString& server, const PulseCapture& input,
                                      const QString& source) {
    QStringList streams;
    if (wait_until([&] {
            streams = meter_record_streams(server);
            return streams == QStringList{source} &&
                   input.recorded_source() == source.toStdString();
        })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the meter has " << streams.size() << " record streams, the first on ["
           << streams.mid(0, 6).join(", ").toStdString() << "], and says it records "
           << input.recorded_source() << ", not one on " << source.toStdString();
}

// Changes of source faster than the server makes record streams: the mouse wheel over the
// Source box (switches with no event in between, each stream let go while still being made), and
// a stored source that comes and goes. Each stream let go is ended once the server has made it:
// the meter is left with one, and goes on.
void fast_changes_leave_one_record_stream(const QString& server) {
    ASSERT_FALSE(pactl({"load-module", "module-null-sink", "sink_name=other", "rate=44100",
                        "channels=2", "format=s16le"},
                       server)
                     .trimmed()
                     .isEmpty())
        << "no second output";
    auto input = make_pulse_wave_input();
    Host host;
    CaptureStream stream{*input, host};
    host.stream = &stream;
    stream.open_capture();
    ASSERT_TRUE(host.fatals.empty());
    ASSERT_TRUE(at_rest_on(server, *input, "meter.monitor"));

    for (int i = 0; i < 100; ++i) {
        input->record_from(i % 2 == 0 ? "other.monitor" : "meter.monitor",
                           MissingSource::meter_default_meanwhile);
    }
    EXPECT_TRUE(at_rest_on(server, *input, "meter.monitor")) << "after the wheel";
    input->record_from("other.monitor", MissingSource::meter_default_meanwhile);
    EXPECT_TRUE(at_rest_on(server, *input, "other.monitor"));

    input->record_from("later.monitor", MissingSource::meter_default_meanwhile);
    const auto offered = [&] { return input->offered().find("later.monitor") != nullptr; };
    for (int round = 0; round < 20; ++round) {
        const QString module = pactl({"load-module", "module-null-sink", "sink_name=later",
                                      "rate=44100", "channels=2", "format=s16le"},
                                     server)
                                   .trimmed();
        ASSERT_FALSE(module.isEmpty()) << "round " << round;
        ASSERT_TRUE(wait_until(offered)) << "round " << round;
        pactl({"unload-module", module}, server);
        ASSERT_TRUE(wait_until([&] { return !offered(); })) << "round " << round;
    }
    EXPECT_TRUE(at_rest_on(server, *input, "meter.monitor")) << "after the stored source went";
    const std::size_t now = host.peaks.size();
    EXPECT_TRUE(wait_until([&] { return host.peaks.size() >= now + 10; }));
    EXPECT_TRUE(host.fatals.empty()) << host.fatals.front();

    EXPECT_FALSE(stream.close_query());
    ASSERT_TRUE(wait_until([&] { return host.closed; }));
    EXPECT_TRUE(source_outputs_gone(server));
}

TEST_P(pulse_capture_on, fast_changes_of_source_leave_one_record_stream) {
    fast_changes_leave_one_record_stream(server);
}

// The module index of a new null sink `name` of `server` (44.1 kHz stereo); empty when refused.
QString load_null_sink(const QString& name, const QString& server) {
    return pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=44100",
                  "channels=2", "format=s16le"},
                 server)
        .trimmed();
}

// A source named on the command line that goes while the meter runs: the default input
// meanwhile, with the warning a stored one gives, and the source again once it is back, twice;
// the buffers never stop.
void a_named_source_is_followed_back(const QString& server) {
    std::vector<std::string> warnings;
    QString module = load_null_sink("later", server);
    ASSERT_FALSE(module.isEmpty()) << "no second output";
    auto input = make_pulse_wave_input(warning_into(warnings, "later.monitor"));
    Host host;
    CaptureStream stream{*input, host};
    host.stream = &stream;
    stream.open_capture();
    ASSERT_TRUE(host.fatals.empty()) << host.fatals.front();
    EXPECT_TRUE(at_rest_on(server, *input, "later.monitor"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pactl({"unload-module", module}, server);
        EXPECT_TRUE(at_rest_on(server, *input, "meter.monitor")) << "while it is gone";
        module = load_null_sink("later", server);
        ASSERT_FALSE(module.isEmpty());
        EXPECT_TRUE(at_rest_on(server, *input, "later.monitor")) << "once it is back";
        const std::size_t now = host.peaks.size();
        EXPECT_TRUE(wait_until([&] { return host.peaks.size() >= now + 10; }));
    }
    EXPECT_EQ(warnings, std::vector<std::string>{"the sound server has no source named "
                                                 "\"later.monitor\"; the meter meters the "
                                                 "default input until it has"});
    EXPECT_TRUE(host.fatals.empty()) << host.fatals.front();
    EXPECT_FALSE(stream.close_query());
    ASSERT_TRUE(wait_until([&] { return host.closed; }));
}

TEST_P(pulse_capture_on, a_named_source_that_goes_is_followed_back_when_it_returns) {
    a_named_source_is_followed_back(server);
}

// Special names the server resolves to no source, on a server whose default input is
// `default_input` (and with no output to monitor, when the names hold "@DEFAULT_MONITOR@").
// Stored, each has the default input metered with a warning, and the default output's monitor is
// recorded once there is an output, the default input again once it has gone; given on the
// command line, each still fails the open, naming it.
void unresolved_special_names(const QString& server, const QString& default_input,
                              const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::vector<std::string> warnings;
        {
            auto input = make_pulse_wave_input(warning_into(warnings, name));
            Host host;
            CaptureStream stream{*input, host};
            stream.open_capture();
            EXPECT_FALSE(stream.device_open()) << "given on the command line";
            EXPECT_EQ(host.fatals,
                      std::vector<std::string>{"The sound server has no source named \"" + name +
                                               "\". orvalis --list-sources lists them."});
        }
        warnings.clear();
        auto input = make_pulse_wave_input(warning_into(warnings));
        input->record_from(name, MissingSource::meter_default_meanwhile);
        Host host;
        CaptureStream stream{*input, host};
        host.stream = &stream;
        stream.open_capture();
        ASSERT_TRUE(host.fatals.empty()) << host.fatals.front();
        EXPECT_TRUE(at_rest_on(server, *input, default_input));
        EXPECT_EQ(warnings,
                  std::vector<std::string>{"the sound server has no source named \"" + name +
                                           "\"; the meter meters the default input "
                                           "until it has"});
        if (name == kDefaultMonitorName) {
            const QString module = load_null_sink("later", server);
            ASSERT_FALSE(module.isEmpty());
            EXPECT_TRUE(at_rest_on(server, *input, "later.monitor")) << "once there is an output";
            pactl({"unload-module", module}, server);
            EXPECT_TRUE(at_rest_on(server, *input, default_input)) << "once it has gone";
        }
        EXPECT_TRUE(host.fatals.empty()) << host.fatals.front();
        EXPECT_FALSE(stream.close_query());
        ASSERT_TRUE(wait_until([&] { return host.closed; }));
    }
}

// PulseAudio's daemon is left with no output and a microphone for its default input, so that
// "@DEFAULT_MONITOR@" has no output to resolve to; PipeWire's service keeps its output.
TEST_P(pulse_capture_on, a_special_name_the_server_cannot_resolve_meters_the_default_input) {
    if (GetParam() == Server::pipewire) {
        unresolved_special_names(server, "meter.monitor", {"@DEFAULT_SINK@", "@FOO@", "@"});
        return;
    }
    ASSERT_FALSE(pactl({"load-module", "module-null-source", "source_name=mic", "rate=44100",
                        "channels=2", "format=s16le"},
                       server)
                     .trimmed()
                     .isEmpty());
    pactl({"unload-module", "module-null-sink"}, server);
    pactl({"set-default-source", "mic"}, server);
    ASSERT_EQ(pactl({"list", "short", "sinks"}, server).trimmed(), "") << "an output is left";
    ASSERT_TRUE(pactl({"info"}, server).contains("Default Source: mic"));
    unresolved_special_names(server, "mic", {"@DEFAULT_MONITOR@", "@DEFAULT_SINK@", "@FOO@", "@"});
}

// Counts the event loop's iterations from the time `deadline` has passed until stopped: a wait
// that goes on past it shows as many, one that ends at it as none or next to none.
class PastDeadline {
  public:
    void watch(const QDeadlineTimer& deadline) {
        deadline_ = deadline;
        at_deadline_.setTimerType(Qt::PreciseTimer);
        at_deadline_.setSingleShot(true);
        QObject::connect(&at_deadline_, &QTimer::timeout, [this] {
            if (!deadline_.hasExpired()) return arm();  // a timer may come a little early
            QObject::connect(&spin_, &QTimer::timeout, [this] { iterations += 1; });
            spin_.start(0);
        });
        arm();
    }
    void stop() {
        at_deadline_.stop();
        spin_.stop();
    }
    int iterations = 0;

  private:
    void arm() { at_deadline_.start(static_cast<int>(deadline_.remainingTime()) + 1); }
    QDeadlineTimer deadline_;
    QTimer at_deadline_, spin_;
};

// The start (the format query, then the open) against a server that answers, one stopped
// before it, and one stopped once the watch of the sources has its first answer, that is, after
// the connections and before the record stream. Each start asks for its set-up deadline once,
// and no wait of it goes on once that has passed; stopped, the start fails as with no server.
void the_start_has_one_deadline(const QString& server, const std::function<void()>& freeze,
                                const std::function<void()>& thaw) {
    enum class Stops { never, before, after_the_first_answer };
    for (const Stops stops : {Stops::never, Stops::after_the_first_answer, Stops::before}) {
        SCOPED_TRACE("stops " + std::to_string(static_cast<int>(stops)));
        int deadlines = 0;
        PastDeadline past;
        PulseInputOptions options;
        options.setup_deadline = [&] {
            deadlines += 1;
            // Short where the server is stopped, so the test ends soon; long enough to get that
            // far on a loaded machine.
            const QDeadlineTimer deadline(stops == Stops::never ? 30000 : 3000);
            if (deadlines == 1) past.watch(deadline);
            return deadline;
        };
        auto input = make_pulse_wave_input(options);
        bool stopped = false;
        const auto stop = [&] {
            if (stopped) return;
            stopped = true;
            freeze();
        };
        if (stops == Stops::before) stop();
        if (stops == Stops::after_the_first_answer) input->on_offered_changed(stop);
        Host host;
        CaptureStream stream{*input, host};
        host.stream = &stream;
        stream.open_capture();
        past.stop();
        EXPECT_EQ(deadlines, 1);
        EXPECT_LT(past.iterations, 20) << "the start went on waiting past its deadline";
        if (stops == Stops::never) {
            EXPECT_TRUE(host.fatals.empty()) << host.fatals.front();
            EXPECT_FALSE(stream.close_query());
            ASSERT_TRUE(wait_until([&] { return host.closed; }));
            continue;
        }
        EXPECT_TRUE(stopped) << "the watch had no answer before the deadline";
        if (stops == Stops::after_the_first_answer && host.fatals.empty()) {
            // The stop reached the server after it had made the record stream (a loaded machine
            // can let the device get that far first): the start had nothing left to wait for.
            thaw();
            EXPECT_FALSE(stream.close_query());
            ASSERT_TRUE(wait_until([&] { return host.closed; }));
            continue;
        }
        EXPECT_EQ(host.fatals, std::vector<std::string>{kOpenMessage});
        thaw();
        // Let go, the server takes what was queued in order: it has done so once it answers.
        ASSERT_TRUE(wait_until([&] { return !pactl({"info"}, server).isEmpty(); }));
    }
}

TEST_F(pulse_capture_private, the_start_has_one_deadline_for_all_its_waits) {
    PrivatePulse server;
    ASSERT_TRUE(server.started());
    use_server(server.server());
    the_start_has_one_deadline(
        server.server(), [&] { server.freeze(); }, [&] { server.thaw(); });
}

// PipeWire's service records the default input for any name: a source it does not have is
// still the open failure that names it.
TEST_F(pulse_capture_private, a_source_pipewire_does_not_have_is_the_open_failure) {
    PrivatePipeWire server;
    if (!server.started()) {
        GTEST_SKIP() << "PipeWire cannot run here: " << server.problem().toStdString();
    }
    use_server(server.server());
    std::vector<std::string> warnings;
    auto in = make_pulse_wave_input(warning_into(warnings, "no.such.source"));
    Host h;
    CaptureStream s{*in, h};
    s.open_capture();
    EXPECT_EQ(h.fatals, std::vector<std::string>{"The sound server has no source named "
                                                 "\"no.such.source\". orvalis --list-sources "
                                                 "lists them."});
    EXPECT_FALSE(s.device_open());
    EXPECT_EQ(warnings, std::vector<std::string>{"the sound server has no source named "
                                                 "\"no.such.source\"; orvalis --list-sources "
                                                 "lists them"});
}

TEST_F(pulse_capture_private, no_server_or_a_server_without_an_input_is_the_open_failure) {
    struct Case {
        const char* name;
        bool server;
    };
    for (const Case c : {Case{"no server", false}, Case{"no input", true}}) {
        std::unique_ptr<PrivatePulse> server;
        QTemporaryDir empty;
        if (c.server) {
            server = std::make_unique<PrivatePulse>(QString());
            ASSERT_TRUE(server->started());
            use_server(server->server());
        } else {
            use_server("unix:" + empty.path() + "/native");
        }
        auto in = make_pulse_wave_input();
        Host h;
        CaptureStream s{*in, h};
        EXPECT_NE(in->query_format(0, WaveFormat{}), InputResult::bad_format) << c.name;
        s.open_capture();
        EXPECT_EQ(h.fatals, (std::vector<std::string>{kOpenMessage})) << c.name;
        EXPECT_FALSE(s.device_open()) << c.name;
    }
}

// A source name the server refuses as malformed (PulseAudio takes only ASCII letters, digits, '.',
// '-' and '_', and not too many of them) ends like one it does not know: the open failure, its
// box naming the source, and one warning naming it, control characters escaped, with the
// server's reason; both with the listed name it is a slip for, or its description, if any, and
// where the names are listed.
TEST_F(pulse_capture_private,
       a_source_name_the_server_refuses_is_the_open_failure_named_in_a_warning) {
    PrivatePulse server;
    ASSERT_TRUE(server.started());
    use_server(server.server());
    struct Case {
        std::string name;
        std::string quoted;  // as the warning and the box give it
        bool unknown;        // not refused: the server has no such source
        std::string meant;   // the listed name it is a slip for; empty for none
    };
    const std::string long_name(120000, 'a');
    const std::vector<Case> cases = {
        {"Monitor of Null Output", "\"Monitor of Null Output\"", false, "meter.monitor"},
        {"meter/monitor", "\"meter/monitor\"", false, "meter.monitor"},
        {"meter.monitor ", "\"meter.monitor \"", false, "meter.monitor"},
        {"meter:monitor", "\"meter:monitor\"", false, "meter.monitor"},
        {"meter\tmonitor", "\"meter\\tmonitor\"", false, "meter.monitor"},
        {"\x1b]0;title\x07\x1b[2J", "\"\\x1b]0;title\\x07\\x1b[2J\"", false, ""},
        {"a\nb", "\"a\\nb\"", false, ""},
        {"m\xc3\xa9ter", "\"m\xc3\xa9ter\"", false, ""},
        {"meter\xff\xfe", "\"meter\\xff\\xfe\"", false, ""},
        {long_name, "\"" + long_name.substr(0, 160) + "\u2026\" (120000 bytes)", false, ""},
        {"no.such.source", "\"no.such.source\"", true, ""},
        {"meter.monitr", "\"meter.monitr\"", true, "meter.monitor"},
        {"Meter.Monitor", "\"Meter.Monitor\"", true, "meter.monitor"},
        {"@DEFAULT_SOURCE", "\"@DEFAULT_SOURCE\"", false, "@DEFAULT_SOURCE@"},
    };
    for (const Case& c : cases) {
        const std::string guess = c.meant.empty() ? "" : "did you mean \"" + c.meant + "\"? ";
        const std::string line = (c.unknown ? "the sound server has no source named " + c.quoted
                                            : "the sound server refuses the source name " +
                                                  c.quoted + ": Invalid argument") +
                                 "; " + guess + "orvalis --list-sources lists them";
        SCOPED_TRACE(line.substr(0, 120));
        std::vector<std::string> warnings;
        auto in = make_pulse_wave_input(warning_into(warnings, c.name));
        Host h;
        CaptureStream s{*in, h};
        s.open_capture();
        const std::string box_guess = c.meant.empty() ? "" : "Did you mean \"" + c.meant + "\"? ";
        EXPECT_EQ(h.fatals, (std::vector<std::string>{"The sound server has no source named " +
                                                      c.quoted + ". " + box_guess +
                                                      "orvalis --list-sources lists them."}));
        EXPECT_FALSE(s.device_open());
        EXPECT_EQ(warnings, std::vector<std::string>{line})
            << "once, though the query and the open both try it";
    }
}

TEST_F(pulse_capture_private, an_input_at_another_rate_and_width_is_converted_by_the_server) {
    // A 48 kHz mono float input: the server resamples and copies the channel to both sides.
    PrivatePulse server("sink_name=meter rate=48000 channels=1 format=float32le");
    ASSERT_TRUE(server.started());
    use_server(server.server());
    QTemporaryDir folder;
    const QString tone = make_tone(folder.path(), -6, -6, 30);
    ASSERT_FALSE(tone.isEmpty());
    Player player(tone, "meter", false, server.server());
    ASSERT_TRUE(player.wait_playing());

    EXPECT_EQ(input->query_format(0, WaveFormat{}), InputResult::ok);
    host.stream = &stream;
    stream.open_capture();
    ASSERT_TRUE(host.fatals.empty());
    ASSERT_TRUE(wait_until([&] { return host.peaks.size() >= 60; }));
    for (std::size_t i = 30; i < host.peaks.size(); ++i) {
        EXPECT_NEAR(host.peaks[i].first, 16422, 330);
        EXPECT_EQ(host.peaks[i].first, host.peaks[i].second);
    }
}

TEST_F(pulse_capture_private, buffers_keep_coming_when_qt_runs_without_glib) {
    ASSERT_FALSE(QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"));
    PrivatePulse server;
    ASSERT_TRUE(server.started());
    use_server(server.server());
    host.stream = &stream;
    stream.open_capture();
    ASSERT_TRUE(host.fatals.empty());
    EXPECT_TRUE(wait_until([&] { return host.peaks.size() >= 40; }));
}

TEST_F(pulse_capture_private, closing_drains_through_the_real_device) {
    PrivatePulse server;
    ASSERT_TRUE(server.started());
    use_server(server.server());
    host.stream = &stream;
    stream.open_capture();
    ASSERT_TRUE(wait_until([&] { return host.peaks.size() >= 3; }));

    const std::size_t before = host.peaks.size();
    EXPECT_FALSE(stream.close_query());
    ASSERT_TRUE(wait_until([&] { return host.closed; }));
    EXPECT_EQ(host.peaks.size(), before + 3);
    EXPECT_FALSE(stream.device_open());
    EXPECT_TRUE(source_outputs_gone(server.server()));
    EXPECT_TRUE(host.fatals.empty());
}

}  // namespace
}  // namespace orvalis
