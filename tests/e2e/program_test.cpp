// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program as a user meets it: started under the session's X server, window manager and
// sound server with a tone playing, looked at on screen, closed through the window manager.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hive_document.h"
#include "hive_file_store.h"
#include "lock_holder.h"
#include "memory_store.h"
#include "meter_renderer.h"
#include "pulse_test_support.h"
#include "scale.h"
#include "settings.h"
#include "wait.h"

namespace {

using namespace orvalis;
using namespace orvalis::testing;

QString xdotool(const QStringList& args) {
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The settings of a first start: nothing stored yet.
orvalis::Settings first_start() {
    orvalis::Settings settings;
    orvalis::MemoryStore empty;
    orvalis::load(settings, empty);
    return settings;
}

QRgb rgb(orvalis::Colour c) {
    return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Rows of lit colour (the bar's own, the lit amber and red segments) in the column at `x`, over
// the bar's height.
int lit_rows(const QImage& image, int x, int baseline, orvalis::Colour bar) {
    const std::set<QRgb> lit = {rgb(bar), rgb(0x02D8FD), rgb(0x0000FF)};
    int rows = 0;
    for (int y = baseline - kColumnTop; y <= baseline; ++y) {
        rows += lit.count(image.pixel(x, y) | 0xFF000000) > 0 ? 1 : 0;
    }
    return rows;
}

// Lit rows that the meter's own renderer shows for a bar at one of `levels` with its peak marker
// at the same or a higher one of them, as a steady tone leaves it.
std::set<int> rows_for(const std::set<orvalis::Level>& levels, orvalis::Channel channel) {
    const orvalis::Settings settings = first_start();
    std::set<int> rows;
    for (orvalis::Level level : levels) {
        for (orvalis::Level peak : levels) {
            if (peak < level) continue;
            MeterRenderer renderer(QSize(120, 345), settings);
            renderer.draw_background();
            orvalis::MeterFrame frame;
            frame.level[channel] = level;
            frame.marker[channel] = {true, peak};
            renderer.draw_frame(frame);
            rows.insert(lit_rows(renderer.canvas(), kBarX[channel] + 5, renderer.baseline(),
                                 channel == orvalis::L ? settings.l_colour : settings.r_colour));
        }
    }
    return rows;
}

// The Levels a steady 1 kHz tone of `amplitude` reaches through the default calibration: each
// 1100-frame buffer peaks somewhere between its crest and half a sample from it.
std::set<orvalis::Level> levels_of(int amplitude) {
    orvalis::ScaleTable table;
    orvalis::fill_scale_table(table);
    const orvalis::Calibration cal = orvalis::calibrate(" 0", ".");
    std::set<orvalis::Level> levels;
    for (int peak = amplitude * 9974 / 10000; peak <= amplitude; ++peak) {
        levels.insert(orvalis::lookup(table, peak, cal.divisor, orvalis::IndexBoost::none));
    }
    return levels;
}

int red_pixels(const QImage& image, QRect box) {
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            n += (image.pixel(x, y) | 0xFF000000) == qRgb(0xFF, 0, 0) ? 1 : 0;
        }
    }
    return n;
}

// The two ways the meter window's bars reach the screen: straight into its X window (the
// program's own choice), or through the toolkit's repaint (ORVALIS_QT_REPAINT=1).
enum class Drawing { straight_to_x, qt_repaint };

// The program run with a tone playing into a sink of the sound server in PULSE_SERVER (or
// `server`), its meter window found, looked at and driven.
class ProgramRun {
  public:
    ProgramRun() { EXPECT_TRUE(dir.isValid()); }
    ~ProgramRun() {
        if (program.state() != QProcess::NotRunning) {
            program.kill();  // by its PID
            program.waitForFinished(5000);
        }
    }

    // The tone (L -6, R -12 dBFS) and a full-scale burst, made once.
    void make_tones() {
        QDir().mkpath(dir.path() + "/tone");
        QDir().mkpath(dir.path() + "/burst");
        tone = make_tone(dir.path() + "/tone", -6, -12, 120);
        // A hair below full scale (sox's sine at exactly full scale wraps), at another pitch so
        // that it cannot cancel the tone.
        burst = make_tone(dir.path() + "/burst", -0.1, -0.1, 20, 1700);
        ASSERT_FALSE(tone.isEmpty());
        ASSERT_FALSE(burst.isEmpty());
    }

    // The settings file of the program's configuration folder.
    std::filesystem::path hive_file() const {
        return orvalis::hive_path_in((dir.path() + "/config").toStdString());
    }

    // The settings file as an earlier run left it, with these value lines.
    void seed(const std::vector<std::string>& lines) {
        std::string text =
            std::string(orvalis::kHiveHeader) + "\n\n[" + std::string(orvalis::kHiveKey) + "]\n";
        for (const std::string& line : lines) text += line + "\n";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(hive_file().parent_path().string())));
        std::ofstream(hive_file(), std::ios::binary) << text;
    }

    void start(Drawing drawing, const QString& server = {}, const QStringList& args = {}) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        if (!server.isEmpty()) env.insert("PULSE_SERVER", server);
        if (drawing == Drawing::qt_repaint) {
            env.insert("ORVALIS_QT_REPAINT", "1");
        } else {
            env.remove("ORVALIS_QT_REPAINT");
        }
        for (const QString& name : environment.keys()) env.insert(name, environment.value(name));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(keep_stderr ? QProcess::ForwardedOutputChannel
                                                  : QProcess::ForwardedChannels);
        program.start(ORVALIS_PROGRAM, args);
        ASSERT_TRUE(program.waitForStarted(10000));
        if (!expect_window) return;
        window = find_window("^  Orvalis$");
        ASSERT_NE(window, 0u) << "no meter window";
    }

    // The program's visible window of this title, 0 if none comes within `timeout_ms`.
    WId find_window(const char* title, int timeout_ms = 20000) const {
        const QString pid = QString::number(program.processId());
        WId id = 0;
        wait_until(
            [&] {
                id = xdotool({"search", "--all", "--onlyvisible", "--pid", pid, "--name", title})
                         .section('\n', 0, 0)
                         .toULongLong();
                return id != 0;
            },
            timeout_ms);
        return id;
    }

    // The bars stand at the Levels of the tone's peaks: L -6 dBFS, R -12 dBFS.
    void expect_the_tone_levels() {
        const std::set<int> left_rows = rows_for(levels_of(16422), orvalis::L);
        const std::set<int> right_rows = rows_for(levels_of(8230), orvalis::R);
        const int baseline = 345 - kBaselineAboveBottom;
        const orvalis::Settings settings = first_start();
        int left = -1, right = -1;
        const bool shown = wait_until(
            [&] {
                const QImage image = grab();
                if (image.width() < 120 || image.height() < 345) return false;
                left = lit_rows(image, kBarX[orvalis::L] + 5, baseline, settings.l_colour);
                right = lit_rows(image, kBarX[orvalis::R] + 5, baseline, settings.r_colour);
                return left_rows.count(left) > 0 && right_rows.count(right) > 0;
            },
            20000);
        if (!shown) keep_screenshot("levels");
        EXPECT_TRUE(shown) << "L " << left << " rows, R " << right << " rows; expected L in ["
                           << *left_rows.begin() << ", " << *left_rows.rbegin() << "], R in ["
                           << *right_rows.begin() << ", " << *right_rows.rbegin() << "]";
    }

    // The "over" box lights red for the full-scale burst.
    void expect_the_lamp_for_the_burst(const QString& sink, const QString& server = {}) {
        const QRect lamp(32, 10, 28, 18);
        EXPECT_EQ(red_pixels(grab(), lamp), 0) << "lit before any overload";
        Player loud(burst, sink, false, server);
        ASSERT_TRUE(loud.wait_playing());
        const bool lit = wait_until(
            [&] { return red_pixels(grab(), lamp) > lamp.width() * lamp.height() / 2; }, 15000);
        if (!lit) keep_screenshot("lamp");
        EXPECT_TRUE(lit) << "the over lamp did not light";
    }

    orvalis::HiveDocument stored() const {
        std::ifstream file(hive_file(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return orvalis::HiveDocument::parse(text.str());
    }

    QTemporaryDir dir;
    QString tone, burst;
    QProcess program;
    WId window = 0;
    bool keep_stderr = false;         // read with program.readAllStandardError()
    bool expect_window = true;        // start() waits for the meter window
    QProcessEnvironment environment;  // more for the program's environment
    // The meter's client area as the screen shows it, where it is no window of this X server.
    std::function<QImage()> grab_client;

  private:
    QImage grab() {
        QImage image = grab_client ? grab_client()
                                   : QGuiApplication::primaryScreen()->grabWindow(window).toImage();
        last_ = image;
        return image;
    }
    void keep_screenshot(const char* name) {
        const QString file = dir.path() + "/" + name + ".png";
        last_.save(file);
        dir.setAutoRemove(false);
        ADD_FAILURE() << "screenshot kept: " << file.toStdString();
    }

    QImage last_;
};

bool in_test_session() {
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER") && !qEnvironmentVariableIsEmpty("DISPLAY");
}

// Native Wayland, under weston (tests/env/weston-session.sh): the compositor places the window
// where it likes, the toolkit draws the title bar and its buttons, and the meter is seen on
// weston's output, a window of the X server weston takes its input from.
class e2e_wayland : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("ORVALIS_TEST_WM") != QLatin1String("weston") ||
            !in_test_session()) {
            const QString why = qEnvironmentVariable("ORVALIS_TEST_NO_WESTON");
            GTEST_SKIP() << (why.isEmpty() ? "needs weston (tests/env/weston-session.sh)"
                                           : why.toStdString());
        }
    }

    static QProcessEnvironment on_weston_output() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", qEnvironmentVariable("ORVALIS_TEST_INPUT_DISPLAY"));
        return env;
    }
    static QImage weston_output() {
        QProcess import;
        import.setProcessEnvironment(on_weston_output());
        import.start("import", {"-window", "root", "png:-"});
        import.waitForFinished(20000);
        return QImage::fromData(import.readAllStandardOutput(), "PNG")
            .convertToFormat(QImage::Format_RGB32);
    }
    // The meter's client area on weston's output: its top row is the only run of exactly its
    // width in the window's grey.
    static std::optional<QRect> find_meter(const QImage& output) {
        const QRgb grey = qRgb(0x80, 0x80, 0x80);
        for (int y = 0; y < output.height(); ++y) {
            int run = 0;
            for (int x = 0; x <= output.width(); ++x) {
                if (x < output.width() && (output.pixel(x, y) | 0xFF000000) == grey) {
                    ++run;
                    continue;
                }
                if (run == 120) return QRect(x - run, y, 120, 345);
                run = 0;
            }
        }
        return std::nullopt;
    }
    // A click on weston's output, `at` from the client area's top-left.
    static void click(QPoint at) {
        QProcess tool;
        tool.setProcessEnvironment(on_weston_output());
        // From beside it: weston gives a window the pointer on a motion over it.
        tool.start("xdotool",
                   {"mousemove", QString::number(at.x() + 1), QString::number(at.y()), "mousemove",
                    QString::number(at.x()), QString::number(at.y()), "click", "1"});
        tool.waitForFinished(10000);
    }
};

// The toolkit's title bar above the client area: 30 pixels high, its buttons' centres 15 above
// the client area, the close box's 14 in from the client area's right edge and the maximise
// button's 37.
TEST_F(e2e_wayland, starts_shows_a_tone_refuses_a_maximise_and_closes_keeping_its_place) {
    ProgramRun run;
    run.make_tones();
    run.seed({R"("left"=dword:000000c8)", R"("top"=dword:00000096)"});
    run.environment.insert("QT_QPA_PLATFORM", "wayland");
    // The toolkit's report of each state the compositor gives the window, applied.
    run.environment.insert("QT_LOGGING_RULES", "qt.qpa.wayland.debug=true");
    run.expect_window = false;
    run.keep_stderr = true;
    QRect meter;
    run.grab_client = [&] {
        const QImage output = weston_output();
        if (const auto found = find_meter(output)) meter = *found;
        return output.copy(meter);
    };
    const QString sink = qEnvironmentVariable("ORVALIS_TEST_SINK", "meter");
    Player player(run.tone, sink, false);
    ASSERT_TRUE(player.wait_playing());
    run.start(Drawing::straight_to_x);
    run.expect_the_tone_levels();
    ASSERT_FALSE(meter.isEmpty());

    QString log;
    auto applied = [&](bool maximised) {
        return wait_until([&] {
            log += QString::fromUtf8(run.program.readAllStandardError());
            const qsizetype at = log.indexOf("Applied pending xdg_toplevel configure event");
            const qsizetype end = log.indexOf('\n', at);
            if (at < 0 || end < 0) return run.program.state() == QProcess::NotRunning;
            const QString line = log.mid(at, end - at);
            log.remove(0, end + 1);
            return line.contains("WindowMaximized") == maximised;
        });
    };
    click(meter.topRight() + QPoint(-36, -15));  // the maximise button
    ASSERT_TRUE(applied(true)) << "no maximise came";
    ASSERT_TRUE(applied(false)) << "not back to its normal state";
    EXPECT_EQ(run.program.state(), QProcess::Running) << log.toStdString();
    ASSERT_TRUE(wait_until([&] {
        const auto found = find_meter(weston_output());
        if (found) meter = *found;
        return found.has_value();
    })) << "the meter is not back at its size";

    click(meter.topRight() + QPoint(-13, -15));  // the close box
    ASSERT_TRUE(run.program.waitForFinished(15000)) << "still running after the close";
    // What the program said, but for the toolkit's reports.
    QStringList said = QString::fromUtf8(run.program.readAllStandardError()).split('\n');
    said.removeIf([](const QString& line) { return line.startsWith("qt.qpa.wayland"); });
    EXPECT_EQ(run.program.exitStatus(), QProcess::NormalExit) << said.join('\n').toStdString();
    EXPECT_EQ(run.program.exitCode(), 0) << said.join('\n').toStdString();
    // Wayland tells a client nothing of its window's place: the stored one stays.
    const auto hive = run.stored();
    EXPECT_EQ(hive.dword_value("left"), 200u);
    EXPECT_EQ(hive.dword_value("top"), 150u);
}

class e2e_program : public ::testing::TestWithParam<Drawing> {
  protected:
    void SetUp() override {
        if (!in_test_session()) {
            GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
        }
    }
};

std::string drawing_name(const ::testing::TestParamInfo<Drawing>& info) {
    return info.param == Drawing::straight_to_x ? "straight_to_x" : "qt_repaint";
}

void PrintTo(Drawing drawing, std::ostream* os) { *os << drawing_name({drawing, 0}); }

INSTANTIATE_TEST_SUITE_P(drawing, e2e_program,
                         ::testing::Values(Drawing::straight_to_x, Drawing::qt_repaint),
                         drawing_name);

TEST_P(e2e_program, shows_a_tone_lights_the_lamp_and_closes_through_the_window_manager) {
    ProgramRun run;
    run.make_tones();
    const QString sink = qEnvironmentVariable("ORVALIS_TEST_SINK", "meter");
    Player player(run.tone, sink, false);
    ASSERT_TRUE(player.wait_playing());
    run.start(GetParam());
    run.expect_the_tone_levels();
    run.expect_the_lamp_for_the_burst(sink);

    // Closed as from the title bar: the drain, the save, a clean exit.
    xdotool({"windowactivate", "--sync", QString::number(run.window)});
    xdotool({"key", "--clearmodifiers", "alt+F4"});
    ASSERT_TRUE(run.program.waitForFinished(15000)) << "still running after the close";
    EXPECT_EQ(run.program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.program.exitCode(), 0);
    const auto hive = run.stored();
    EXPECT_TRUE(hive.dword_value("left").has_value());
    EXPECT_TRUE(hive.dword_value("top").has_value());
    EXPECT_EQ(hive.dword_value("showMS"), 1u);
}

// The same program against each kind of sound server a desktop runs, each of the test's own so
// that it can go away: PulseAudio, and PipeWire with WirePlumber and its PulseAudio service.
enum class Server { pulseaudio, pipewire };

void PrintTo(Server server, std::ostream* os) {
    *os << (server == Server::pulseaudio ? "pulseaudio" : "pipewire");
}

class e2e_sound_server : public ::testing::TestWithParam<Server> {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
        }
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
    }
    void kill_server() {
        if (pulse) pulse->kill_now();
        if (pipewire) pipewire->kill_now();
    }

    std::unique_ptr<PrivatePulse> pulse;
    std::unique_ptr<PrivatePipeWire> pipewire;
    QString server;
};

INSTANTIATE_TEST_SUITE_P(server, e2e_sound_server,
                         ::testing::Values(Server::pulseaudio, Server::pipewire),
                         [](const ::testing::TestParamInfo<Server>& param) {
                             return std::string(param.param == Server::pulseaudio ? "pulseaudio"
                                                                                  : "pipewire");
                         });

QString xprop(const QStringList& args) {
    QProcess p;
    p.start("xprop", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool kept_above(WId window) {
    return xprop({"-id", QString::number(window), "_NET_WM_STATE"}).contains("_NET_WM_STATE_ABOVE");
}

// `upper` is stacked over `lower` in the window manager's list, bottom to top.
bool stacked_over(WId upper, WId lower) {
    const QString list = xprop({"-root", "_NET_CLIENT_LIST_STACKING"});
    qsizetype upper_at = -1, lower_at = -1, i = 0;
    for (const auto& m : QRegularExpression("0x[0-9a-f]+").globalMatch(list)) {
        const WId id = m.captured().toULongLong(nullptr, 16);
        if (id == upper) upper_at = i;
        if (id == lower) lower_at = i;
        ++i;
    }
    return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
}

TEST_P(e2e_sound_server, shows_a_tone_lights_the_lamp_and_ends_when_the_server_goes_away) {
    ProgramRun run;
    run.seed({R"("OnTop"=dword:00000001)"});
    run.make_tones();
    Player player(run.tone, "meter", false, server);
    ASSERT_TRUE(player.wait_playing());
    run.start(Drawing::straight_to_x, server);
    run.expect_the_tone_levels();
    run.expect_the_lamp_for_the_burst("meter", server);

    // The server goes away: the capture's next step fails ("In Prepare error 2", as the capture
    // tests read it), the error box comes over the meter, and its OK ends the program unsaved.
    ASSERT_TRUE(kept_above(run.window));
    kill_server();
    const WId box = run.find_window("^ Orvalis Error$");
    ASSERT_NE(box, 0u) << "no error box";
    EXPECT_TRUE(wait_until([&] {
        return !kept_above(run.window) && stacked_over(box, run.window);
    })) << "the topmost meter covers its error box";
    xdotool(
        {"windowactivate", "--sync", QString::number(box), "key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(run.program.waitForFinished(15000)) << "still running after the box";
    EXPECT_EQ(run.program.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(run.program.exitCode(), 0);
    EXPECT_FALSE(run.stored().dword_value("left").has_value()) << "nothing is saved";
}

// A server that takes the connection and then answers nothing (stopped with SIGSTOP): the listing
// and the start-up give up on the program's own deadline, 5 s for the listing and 10 s for the
// whole set-up of the start-up (its format query and open), and not on libpulse's 30 s one for
// an unanswered request. The hang bounds tell the two apart: generous beside 5 and 10 s, well
// below the 30 and 35 s of the fault. Once each: a wake-up that comes early loses the deadline only
// now and then, and the loop's own test puts its deadlines where that happens every time.
TEST_P(e2e_sound_server, a_stopped_server_is_given_up_on_the_programs_own_deadline) {
    // Stopped for one run only: the kernel queues the connections a stopped server does not take,
    // and refuses more at once when its queue (5 on PulseAudio) is full. Let go, the server takes
    // the queued ones in order, so it has taken them all once it answers a new client.
    const auto stopped = [&](const std::function<void()>& run) {
        if (pulse) pulse->freeze();
        if (pipewire) pipewire->freeze();
        run();
        if (pulse) pulse->thaw();
        if (pipewire) pipewire->thaw();
        ASSERT_TRUE(wait_until([&] { return !pactl({"info"}, server).isEmpty(); }));
    };
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", server);
    constexpr int kRounds = 1;  // more when hunting a fault of the timer
    for (int round = 0; round < kRounds; ++round) {
        stopped([&] {
            QTemporaryDir config;
            env.insert("XDG_CONFIG_HOME", config.path());
            QProcess list;
            list.setProcessEnvironment(env);
            list.start(ORVALIS_PROGRAM, {"--list-sources"});
            const bool ended = list.waitForFinished(20000);
            if (!ended) list.kill();  // by its PID
            ASSERT_TRUE(ended) << "round " << round << ": --list-sources still waits after 20 s";
            EXPECT_EQ(list.exitCode(), 1) << "round " << round;
            EXPECT_TRUE(list.readAllStandardError().contains("no sound server answered"));
        });
        if (HasFatalFailure()) return;
        stopped([&] {
            ProgramRun run;
            run.expect_window = false;
            run.start(Drawing::straight_to_x, server);
            const WId box = run.find_window("^ Orvalis Error$", 25000);
            ASSERT_NE(box, 0u) << "round " << round << ": no error box within 25 s";
            xdotool({"windowactivate", "--sync", QString::number(box), "key", "--clearmodifiers",
                     "Return"});
            ASSERT_TRUE(run.program.waitForFinished(15000)) << "still running after the box";
            EXPECT_NE(run.program.exitCode(), 0);
        });
        if (HasFatalFailure()) return;
    }
}

// The command line against a server of the test's own with two outputs, "meter" (the default,
// its monitor the default input) and "second".
class e2e_command_line : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
        }
        ASSERT_TRUE(pulse.started()) << "pulseaudio did not start";
        pactl({"load-module", "module-null-sink", "sink_name=second", "rate=44100", "channels=2",
               "format=s16le"},
              pulse.server());
        pactl({"set-default-sink", "meter"}, pulse.server());
        pactl({"set-default-source", "meter.monitor"}, pulse.server());
        run.make_tones();
        QDir().mkpath(run.dir.path() + "/quiet");
        quiet = make_tone(run.dir.path() + "/quiet", -30, -30, 120);
        ASSERT_FALSE(quiet.isEmpty());
    }

    // The program to its end as from a terminal, without a display or in the test session's:
    // its exit status, stdout and stderr.
    struct Outcome {
        int status = -1;
        QString out, err;
    };
    enum class Display { none, session };
    Outcome run_to_end(const QStringList& args, Display display = Display::none) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", pulse.server());
        env.insert("XDG_CONFIG_HOME", run.dir.path() + "/config");
        if (display == Display::none) {
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
        }
        p.setProcessEnvironment(env);
        p.start(ORVALIS_PROGRAM, args);
        EXPECT_TRUE(p.waitForFinished(20000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    PrivatePulse pulse;
    ProgramRun run;
    QString quiet;
};

TEST_F(e2e_command_line, lists_the_sources_with_the_default_input_and_the_monitors_marked) {
    Player player(quiet, "second", false, pulse.server(), 50, "Some Player");
    ASSERT_TRUE(player.wait_playing());
    const Outcome listed = run_to_end({"--list-sources"});
    ASSERT_EQ(listed.status, 0) << listed.err.toStdString();
    const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
    auto line_of = [&](const QString& name) {
        for (const QString& line : lines) {
            if (line.section('\t', 0, 0) == name) return line;
        }
        return QString();
    };
    const QString first = line_of("meter.monitor");
    const QString second = line_of("second.monitor");
    ASSERT_FALSE(first.isEmpty()) << listed.out.toStdString();
    ASSERT_FALSE(second.isEmpty()) << listed.out.toStdString();
    EXPECT_TRUE(first.contains("[default input]")) << first.toStdString();
    EXPECT_FALSE(second.contains("[default input]")) << second.toStdString();
    EXPECT_TRUE(first.contains("[monitor of output meter]")) << first.toStdString();
    EXPECT_TRUE(second.contains("[monitor of output second]")) << second.toStdString();
    EXPECT_EQ(listed.out.count("[default input]"), 1);
    const QString application = line_of("app:Some Player");
    EXPECT_TRUE(application.contains("[application playing on output second]"))
        << listed.out.toStdString();
}

// pacat known to the server by the application and stream names given, whatever they hold.
class NamedPlayer {
  public:
    NamedPlayer(const QString& file, const QString& server, const QString& application,
                const QString& stream) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", server);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("pacat", {"--playback", "--device=meter", "--latency-msec=50",
                                 "--client-name=" + application, "--stream-name=" + stream,
                                 "--file-format=wav", file});
    }
    ~NamedPlayer() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();  // by its PID
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    bool running() const { return process_.state() == QProcess::Running; }

  private:
    QProcess process_;
};

// Names and descriptions are whatever the server's clients put in them: the list still has one
// line an entry, split once by a tab, and nothing in it a terminal would act on.
TEST_F(e2e_command_line, the_list_escapes_control_characters_in_names_and_descriptions) {
    // An output whose description forges a line, a tab split and a marker, clears the screen
    // and sets the terminal's title.
    pactl({"load-module", "module-null-sink", "sink_name=hostile", "rate=44100", "channels=2",
           "format=s16le",
           QString::fromUtf8("sink_properties=\"device.description='Evil\n[default input]\t"
                             "forged\x1b[2J\x1b]0;owned\x07'\"")},
          pulse.server());
    // An application that does the same in its name and its stream's, with a backslash, a C1
    // control and letters of other scripts among them.
    const QString application =
        QString::fromUtf8("Bad\napp:Forged\tPlayer\x1b[31m \\ \xE9\xBA\xA6");
    const QString stream =
        QString::fromUtf8("Song\nfake.monitor\tFake  [default input]\x1b]2;x\x07\xC2\x9B");
    NamedPlayer player(quiet, pulse.server(), application, stream);
    ASSERT_TRUE(wait_until([&] {
        return player.running() &&
               pactl({"list", "sink-inputs"}, pulse.server()).contains("app:Forged");
    })) << "the player did not start";

    const Outcome listed = run_to_end({"--list-sources"});
    ASSERT_EQ(listed.status, 0) << listed.err.toStdString();
    const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
    const QStringList expected = {
        "hostile.monitor\tMonitor of Evil\\n[default input]\\tforged\\x1b[2J\\x1b]0;owned\\x07  "
        "[monitor of output hostile]",
        QString::fromUtf8("app:Bad\\napp:Forged\\tPlayer\\x1b[31m \\\\ \xE9\xBA\xA6\tSong\\n"
                          "fake.monitor\\tFake  [default input]\\x1b]2;x\\x07\\u009b  "
                          "[application playing on output meter]"),
    };
    for (const QString& line : expected) {
        EXPECT_TRUE(lines.contains(line)) << "missing: " << line.toStdString() << "\nin:\n"
                                          << listed.out.toStdString();
    }
    // The server's three monitors and the one application, nothing forged beside them.
    QStringList names;
    for (const QString& line : lines) names << line.section('\t', 0, 0);
    EXPECT_EQ(names.size(), 4) << listed.out.toStdString();
    EXPECT_TRUE(names.contains("meter.monitor") && names.contains("second.monitor"))
        << listed.out.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].count('\t'), 1) << "line " << i + 1;
        for (const QChar c : lines[i]) {
            const bool control = c.unicode() < 0x20 && c != '\t';
            EXPECT_FALSE(control || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
                << "a control character in line " << i + 1;
        }
    }
}

TEST_F(e2e_command_line, help_version_and_a_wrong_command_line_need_no_window) {
    for (const char* asked : {"--help", "-h", "--help-all"}) {
        const Outcome help = run_to_end({asked});
        EXPECT_EQ(help.status, 0) << asked;
        for (const char* option : {"--source", "--list-sources", "--update-rate", "--version"}) {
            EXPECT_TRUE(help.out.contains(option)) << asked << " " << option;
        }
    }
    const Outcome version = run_to_end({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("orvalis ")) << version.out.toStdString();

    // Refused before the toolkit looks for a display, whether there is one or not.
    const std::vector<QStringList> wrong = {{"--no-such-option"},
                                            {"--update-rate", "30"},
                                            {"--source"},
                                            {"--source", "app:"},
                                            {"stray"},
                                            {"-display", ":1", "stray", "--version"},
                                            {"--version", "-platform"}};
    for (const Display display : {Display::none, Display::session}) {
        for (const QStringList& args : wrong) {
            const Outcome refused = run_to_end(args, display);
            EXPECT_EQ(refused.status, 2) << args.join(' ').toStdString();
            EXPECT_TRUE(refused.err.contains("Usage:")) << refused.err.toStdString();
            EXPECT_TRUE(refused.out.isEmpty());
        }
    }
}

// The toolkit's options, before the program's or after, their values as the next word or after
// '=', leave --help, --version and --list-sources to act, with a display or without.
TEST_F(e2e_command_line, the_toolkit_options_leave_help_version_and_the_list_to_act) {
    struct Case {
        QStringList args;
        const char* printed;
    };
    const std::vector<Case> cases = {
        {{"-display", ":1", "--list-sources"}, "meter.monitor\t"},
        {{"-style", "fusion", "--version"}, "orvalis "},
        {{"-platform", "xcb", "--help"}, "Usage:"},
        {{"--platform=offscreen", "-v"}, "orvalis "},
        {{"-style=fusion", "-reverse", "--help-all"}, "--platform <"},
        {{"--list-sources", "--geometry", "100x100+0+0", "-nograb"}, "meter.monitor\t"},
    };
    for (const Display display : {Display::none, Display::session}) {
        for (const Case& c : cases) {
            const Outcome done = run_to_end(c.args, display);
            EXPECT_EQ(done.status, 0) << c.args.join(' ').toStdString() << "\n"
                                      << done.err.toStdString();
            EXPECT_TRUE(done.out.contains(c.printed)) << c.args.join(' ').toStdString();
        }
    }
}

// --help-all lists the toolkit's options (Qt's own list, and the widgets' it leaves out), with no
// display; and the program takes each one it lists as the toolkit's, so none stops --version.
TEST_F(e2e_command_line, help_all_lists_the_toolkit_options_the_program_takes_as_such) {
    const Outcome all = run_to_end({"--help-all"});
    ASSERT_EQ(all.status, 0) << all.err.toStdString();
    for (const char* listed : {"--platform <", "--display <", "--style <"}) {
        EXPECT_TRUE(all.out.contains(listed)) << listed << "\n" << all.out.toStdString();
    }
    const QSet<QString> own = {"help",         "help-all", "version",
                               "list-sources", "source",   "update-rate"};
    static const QRegularExpression option(R"(^  (?:-\w, )?--([\w-]+)( <)?)",
                                           QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch& m : option.globalMatch(all.out)) {
        if (own.contains(m.captured(1))) continue;
        QStringList args = {"-" + m.captured(1)};
        if (m.capturedLength(2) > 0) args << "x";
        args << "--version";
        const Outcome version = run_to_end(args);
        EXPECT_EQ(version.status, 0) << args.join(' ').toStdString() << "\n"
                                     << version.err.toStdString();
        EXPECT_TRUE(version.out.startsWith("orvalis ")) << args.join(' ').toStdString();
    }
}

// The lines of Qt's painting log (qt.widgets.painting) that hand bars of the meter window to the
// toolkit's repaint: a buffer's drawing gives a region of several rectangles, one a bar, where the
// captions and the whole-window repaints give one.
int bar_repaints(const QString& log) {
    static const QRegularExpression bars(
        R"(Marking QRegion\(size=\d+, .* of orvalis::MeterWindow\()");
    int n = 0;
    for (const QString& line : log.split('\n')) n += bars.match(line).hasMatch() ? 1 : 0;
    return n;
}

// The offscreen platform offers Qt's X11 interface with no X connection: the bars go through the
// toolkit's repaint, the platform chosen on the command line or in the environment. The tone's
// first frame is drawn, then, once the tone stops, the fall of the bars, buffer after buffer,
// until the program is asked to end by its PID.
TEST_F(e2e_command_line, the_offscreen_platform_meters_a_tone_through_the_toolkit) {
    struct Case {
        QStringList args;
        QString platform;  // QT_QPA_PLATFORM
    };
    const std::vector<Case> cases = {
        {{"-platform", "offscreen"}, {}}, {{"--platform=offscreen"}, {}}, {{}, "offscreen"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString() +
                     " QT_QPA_PLATFORM=" + c.platform.toStdString());
        ProgramRun meter;
        meter.keep_stderr = true;
        meter.expect_window = false;
        meter.environment.insert("QT_LOGGING_RULES", "qt.widgets.painting=true");
        if (!c.platform.isEmpty()) meter.environment.insert("QT_QPA_PLATFORM", c.platform);
        auto tone = std::make_unique<Player>(run.tone, "meter", false, pulse.server());
        ASSERT_TRUE(tone->wait_playing());
        meter.start(Drawing::straight_to_x, pulse.server(), c.args);

        QString log;
        auto repaints_until = [&](int count) {
            wait_until(
                [&] {
                    log += QString::fromUtf8(meter.program.readAllStandardError());
                    return bar_repaints(log) >= count ||
                           meter.program.state() == QProcess::NotRunning;
                },
                20000);
            log += QString::fromUtf8(meter.program.readAllStandardError());
            return bar_repaints(log);
        };
        ASSERT_GE(repaints_until(1), 1)
            << "no bars drawn; exit status " << meter.program.exitCode();
        ASSERT_EQ(meter.program.state(), QProcess::Running);
        const int first = bar_repaints(log);
        tone.reset();
        EXPECT_GE(repaints_until(first + 20), first + 20) << "the bars did not fall";
        ASSERT_EQ(meter.program.state(), QProcess::Running)
            << "exit status " << meter.program.exitCode();

        meter.program.terminate();  // SIGTERM, by its PID: closed as by its close box
        ASSERT_TRUE(meter.program.waitForFinished(15000));
        EXPECT_EQ(meter.program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(meter.program.exitCode(), 0);
    }
}

// The tone (L -6, R -12) plays into one output, a quieter one into the other: the bars show
// the tone only when the meter records the output it goes to.
TEST_F(e2e_command_line, a_named_source_is_metered_rather_than_the_default_input) {
    Player loud(run.tone, "second", false, pulse.server());
    Player soft(quiet, "meter", false, pulse.server());
    ASSERT_TRUE(loud.wait_playing());
    ASSERT_TRUE(soft.wait_playing());
    run.start(Drawing::straight_to_x, pulse.server(), {"--source", "second.monitor"});
    run.expect_the_tone_levels();
}

TEST_F(e2e_command_line, the_default_monitor_follows_the_default_output) {
    pactl({"set-default-sink", "second"}, pulse.server());
    pactl({"set-default-source", "meter.monitor"}, pulse.server());
    Player loud(run.tone, "second", false, pulse.server());
    Player soft(quiet, "meter", false, pulse.server());
    ASSERT_TRUE(loud.wait_playing());
    ASSERT_TRUE(soft.wait_playing());
    run.start(Drawing::straight_to_x, pulse.server(), {"--source", "@DEFAULT_MONITOR@"});
    run.expect_the_tone_levels();
}

// The tone's player and a louder mix in the same output: the bars show the player's own level.
TEST_F(e2e_command_line, one_application_is_metered_rather_than_the_mix_of_its_output) {
    QDir().mkpath(run.dir.path() + "/other");
    const QString other = make_tone(run.dir.path() + "/other", -20, -20, 120, 1700);
    ASSERT_FALSE(other.isEmpty());
    Player loud(run.tone, "meter", false, pulse.server(), 50, "Tone Player");
    Player soft(other, "meter", false, pulse.server(), 50, "Other Player");
    ASSERT_TRUE(loud.wait_playing());
    ASSERT_TRUE(soft.wait_playing());
    run.start(Drawing::straight_to_x, pulse.server(), {"--source", "app:tone player"});
    run.expect_the_tone_levels();
}

// An X display number no server of this machine listens at.
QString unused_display() {
    for (int n = 100; n < 1000; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) {
            return QStringLiteral(":%1").arg(n);
        }
    }
    return {};
}

// What a person meets in the first minute when something is missing: one line on stderr that
// says what, then the error box where there is a display for one (answered with Return), and
// status 1 either way.
TEST_F(e2e_command_line, the_first_minutes_faults_say_what_is_missing_and_end_with_status_1) {
    QTemporaryDir nowhere;
    const QString no_display = unused_display();
    ASSERT_FALSE(no_display.isEmpty());
    struct Case {
        const char* what;
        QStringList args;
        std::vector<std::pair<QString, QString>> env;  // an empty value removes the variable
        QString line;                                  // the whole line on stderr
        bool box;
    };
    const std::vector<Case> cases = {
        {"no display",
         {},
         {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
         "orvalis: cannot open a display: DISPLAY is not set\n",
         false},
        {"no X server at DISPLAY",
         {},
         {{"DISPLAY", no_display}, {"WAYLAND_DISPLAY", ""}},
         "orvalis: cannot open a display: the X server \"" + no_display +
             "\" does not answer or refuses the connection\n",
         false},
        {"no X server at -display",
         {"-display", no_display},
         {{"WAYLAND_DISPLAY", ""}},
         "orvalis: cannot open a display: the X server \"" + no_display +
             "\" does not answer or refuses the connection\n",
         false},
        {"no Wayland compositor",
         {"-platform", "wayland"},
         {{"WAYLAND_DISPLAY", "no-such-socket"}, {"XDG_RUNTIME_DIR", nowhere.path()}},
         "orvalis: cannot open a display: no Wayland compositor answers at \"no-such-socket\"\n",
         false},
        {"no sound server",
         {},
         {{"PULSE_SERVER", "unix:" + nowhere.path() + "/native"}},
         "orvalis: no sound server answered\n",
         true},
        {"a slip in the source's name",
         {"--source", "meter.monitr"},
         {},
         "orvalis: the sound server has no source named \"meter.monitr\"; did you mean "
         "\"meter.monitor\"? orvalis --list-sources lists them\n",
         true},
        {"the source's description for its name",
         {"--source", "Monitor of Null Output"},
         {},
         "orvalis: the sound server refuses the source name \"Monitor of Null Output\": Invalid "
         "argument; did you mean \"meter.monitor\"? orvalis --list-sources lists them\n",
         true},
        {"a name like none",
         {"--source", "mixer.output"},
         {},
         "orvalis: the sound server has no source named \"mixer.output\"; orvalis "
         "--list-sources lists them\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", pulse.server());
        env.insert("XDG_CONFIG_HOME", run.dir.path() + "/config");
        for (const auto& [name, value] : c.env) {
            if (value.isEmpty()) {
                env.remove(name);
            } else {
                env.insert(name, value);
            }
        }
        p.setProcessEnvironment(env);
        p.start(ORVALIS_PROGRAM, c.args);
        ASSERT_TRUE(p.waitForStarted(10000));
        if (c.box) {
            WId box = 0;
            wait_until([&] {
                box = xdotool({"search", "--all", "--onlyvisible", "--pid",
                               QString::number(p.processId()), "--name", "^ Orvalis Error$"})
                          .section('\n', 0, 0)
                          .toULongLong();
                return box != 0 || p.state() == QProcess::NotRunning;
            });
            EXPECT_NE(box, 0u) << "no error box";
            if (box != 0) {
                xdotool({"windowactivate", "--sync", QString::number(box), "key",
                         "--clearmodifiers", "Return"});
            }
        }
        if (!p.waitForFinished(20000)) {
            p.kill();  // by its PID
            p.waitForFinished(5000);
            ADD_FAILURE() << "still running";
            continue;
        }
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (c.box) {
            EXPECT_TRUE(err.startsWith(c.line) || err.contains("\n" + c.line)) << err.toStdString();
        } else {
            EXPECT_EQ(err, c.line) << "one line, and no abort";
        }
    }
}

TEST_F(e2e_command_line, an_unknown_source_is_named_on_stderr_before_the_open_error_box) {
    run.keep_stderr = true;
    run.expect_window = false;
    run.start(Drawing::straight_to_x, pulse.server(), {"--source", "no.such.source"});
    const WId box = run.find_window("^ Orvalis Error$");
    ASSERT_NE(box, 0u) << "no error box";
    EXPECT_TRUE(QString::fromUtf8(run.program.readAllStandardError())
                    .contains("no source named \"no.such.source\""));
    xdotool(
        {"windowactivate", "--sync", QString::number(box), "key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(run.program.waitForFinished(15000)) << "still running after the box";
    EXPECT_NE(run.program.exitCode(), 0);
}

// A description pasted from the list in place of the name: the server refuses a name with spaces,
// and the meter says so, then ends as for a source it does not know.
TEST_F(e2e_command_line, a_source_name_the_server_refuses_is_named_on_stderr_before_the_open_box) {
    run.keep_stderr = true;
    run.expect_window = false;
    run.start(Drawing::straight_to_x, pulse.server(), {"--source", "Monitor of Null Output"});
    const WId box = run.find_window("^ Orvalis Error$");
    ASSERT_NE(box, 0u) << "no error box";
    const QString err = QString::fromUtf8(run.program.readAllStandardError());
    EXPECT_TRUE(
        err.contains("orvalis: the sound server refuses the source name \"Monitor of Null "
                     "Output\": Invalid argument; "))
        << err.toStdString();
    xdotool(
        {"windowactivate", "--sync", QString::number(box), "key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(run.program.waitForFinished(15000)) << "still running after the box";
    EXPECT_NE(run.program.exitCode(), 0);
}

// The frame's top-left of a window on screen: the client's place less the frame's extents.
QPoint frame_top_left(WId window) {
    const QString info = [&] {
        QProcess p;
        p.start("xwininfo", {"-id", QString::number(window)});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }();
    auto field = [&](const char* name) {
        return QRegularExpression(QString::fromLatin1(name) + ":\\s+(-?\\d+)")
            .match(info)
            .captured(1)
            .toInt();
    };
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const auto extents = QRegularExpression(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))")
                             .match(xprop({"-id", QString::number(window), "_NET_FRAME_EXTENTS"}));
    return {field("Absolute upper-left X") - extents.captured(1).toInt(),
            field("Absolute upper-left Y") - extents.captured(3).toInt()};
}

// The meter, opened at (100, 100), moved through the window manager: its frame's new place.
QPoint move_away(WId window) {
    xdotool({"windowmove", QString::number(window), "431", "257"});
    QPoint moved;
    EXPECT_TRUE(wait_until([&] {
        moved = frame_top_left(window);
        return moved.x() > 400;
    })) << "the window did not move";
    return moved;
}

// The program has ended as after its close box: status 0, its frame's place stored.
void expect_closed_and_saved(ProgramRun& run, QPoint place) {
    ASSERT_TRUE(run.program.waitForFinished(15000)) << "still running after the signal";
    EXPECT_EQ(run.program.exitStatus(), QProcess::NormalExit) << "ended by the signal";
    EXPECT_EQ(run.program.exitCode(), 0);
    const auto hive = run.stored();
    EXPECT_EQ(hive.dword_value("left"), static_cast<std::uint32_t>(place.x()));
    EXPECT_EQ(hive.dword_value("top"), static_cast<std::uint32_t>(place.y()));
}

// The signals that ask a program to end close the meter as its close box does.
class e2e_program_closing : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!in_test_session()) {
            GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
        }
    }
};

class e2e_program_signal : public e2e_program_closing, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(signal, e2e_program_signal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(sigabbrev_np(param.param));
                         });

TEST_P(e2e_program_signal, closes_the_meter_drained_with_its_place_saved) {
    ProgramRun run;
    run.seed({R"("left"=dword:00000064)", R"("top"=dword:00000064)"});
    run.start(Drawing::straight_to_x);
    const QPoint moved = move_away(run.window);
    ASSERT_EQ(::kill(static_cast<pid_t>(run.program.processId()), GetParam()), 0)
        << std::strerror(errno);
    expect_closed_and_saved(run, moved);
}

// With the settings open (from the keyboard): the dialog closes as its close box would, then
// the meter.
TEST_F(e2e_program_closing, by_a_signal_closes_the_settings_and_then_the_meter) {
    ProgramRun run;
    run.seed({R"("left"=dword:00000064)", R"("top"=dword:00000064)"});
    run.start(Drawing::straight_to_x);
    const QPoint moved = move_away(run.window);
    xdotool({"windowactivate", "--sync", QString::number(run.window), "key", "--clearmodifiers",
             "Menu"});
    ASSERT_NE(run.find_window("^ Orvalis$"), 0u) << "the Menu key did not open the settings";
    run.program.terminate();  // SIGTERM, by its PID
    expect_closed_and_saved(run, moved);
    EXPECT_FALSE(run.stored().string_value("cal").has_value()) << "the dialog's values were saved";
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether process `pid` has `path` open: a save holds the settings lock file open while it
// waits for the lock and until it is done.
bool has_open(qint64 pid, const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path wanted = fs::weakly_canonical(path, ec);
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(it->path(), link_ec) == wanted) return true;
    }
    return false;
}

// OK pressed while another program holds the settings lock, then a signal during OK's wait for
// it: the close waits for that save, which goes through once the lock is let go, then saves
// the place, with no box and status 0. Before, the close ran inside the wait and its save of
// the place was refused with a box over the stuck OK, and neither was saved.
TEST_F(e2e_program_closing,
       by_a_signal_during_oks_wait_for_the_lock_keeps_oks_values_and_the_place) {
    ProgramRun run;
    run.keep_stderr = true;
    run.seed({R"("left"=dword:00000064)", R"("top"=dword:00000064)"});
    run.start(Drawing::straight_to_x);
    const QPoint moved = move_away(run.window);
    const std::filesystem::path lock = run.hive_file().string() + ".lock";
    LockHolder holder(lock, 60);
    ASSERT_TRUE(holder.held());

    xdotool({"windowactivate", "--sync", QString::number(run.window), "key", "--clearmodifiers",
             "Menu"});
    const WId dialog = run.find_window("^ Orvalis$");
    ASSERT_NE(dialog, 0u) << "the Menu key did not open the settings";
    // OK, 265,472 in the dialog, 64 by 25.
    xdotool({"mousemove", "--window", QString::number(dialog), "297", "484", "click", "1"});
    ASSERT_TRUE(wait_until([&] { return has_open(run.program.processId(), lock); }))
        << "OK's save does not wait for the lock";

    ASSERT_EQ(::kill(static_cast<pid_t>(run.program.processId()), SIGTERM), 0)
        << std::strerror(errno);
    QString said;
    const bool kept = wait_until([&] {
        said += QString::fromUtf8(run.program.readAllStandardError());
        return said.contains("the meter closes once that is over") ||
               run.program.state() == QProcess::NotRunning;
    });
    holder.release();
    EXPECT_TRUE(kept && said.contains("once that is over"))
        << "the signal's close did not wait for the save: " << said.toStdString();
    expect_closed_and_saved(run, moved);
    said += QString::fromUtf8(run.program.readAllStandardError());
    EXPECT_FALSE(said.contains("not saved")) << said.toStdString();
    EXPECT_EQ(run.stored().string_value("cal"), " 0") << "OK's values were not saved";
    EXPECT_EQ(run.stored().dword_value("showMS"), 1u);
}

// A signal's close whose place cannot be saved says so on stderr and ends with status 0, with no
// box to wait on: the file made read-only, or the lock held past the save's 2 s.
TEST_F(e2e_program_closing, by_a_signal_that_cannot_save_the_place_says_so_on_stderr) {
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"read-only", "the file is read-only"},
                          Case{"lock held", "Another program holds the settings lock"}}) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        run.keep_stderr = true;
        run.seed({R"("left"=dword:00000064)", R"("top"=dword:00000064)"});
        const std::string before = file_text(run.hive_file());
        run.start(Drawing::straight_to_x);
        std::unique_ptr<LockHolder> holder;
        if (std::string_view(c.name) == "read-only") {
            std::filesystem::permissions(run.hive_file(), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::group_read |
                                                              std::filesystem::perms::others_read);
        } else {
            holder = std::make_unique<LockHolder>(run.hive_file().string() + ".lock", 60);
            ASSERT_TRUE(holder->held());
        }
        ASSERT_EQ(::kill(static_cast<pid_t>(run.program.processId()), SIGTERM), 0)
            << std::strerror(errno);
        ASSERT_TRUE(run.program.waitForFinished(20000)) << "still running: a box waits";
        EXPECT_EQ(run.program.exitStatus(), QProcess::NormalExit) << "ended by the signal";
        EXPECT_EQ(run.program.exitCode(), 0);
        const QString said = QString::fromUtf8(run.program.readAllStandardError());
        EXPECT_TRUE(said.contains("orvalis: the window's position was not saved: ") &&
                    said.contains(c.reason))
            << said.toStdString();
        const std::string after = file_text(run.hive_file());
        EXPECT_EQ(after, before);
    }
}

// The most memory a process has held, in bytes (its peak resident set).
std::size_t peak_resident(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;  // in kB
    }
    return 0;
}

// A settings file may hold 16 MiB, all of it one value: the program starts on one of 15 MiB
// holding at most three times the file more at its peak than on a small file (the file's text
// and the value while it loads, then the value in the settings and the live text). The
// sanitizers' quarantine would keep what was freed: it is off for these runs.
TEST(e2e_memory, a_long_stored_value_costs_the_program_at_most_three_times_the_file) {
    if (!in_test_session()) GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
    auto peak_with = [](const std::string& calibration) -> std::pair<std::size_t, std::size_t> {
        ProgramRun run;
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        run.environment.insert("ASAN_OPTIONS",
                               (asan.isEmpty() ? "" : asan + ":") + "quarantine_size_mb=0");
        run.seed({"\"cal\"=\"" + calibration + "\""});
        const std::size_t size = std::filesystem::file_size(run.hive_file());
        run.start(Drawing::straight_to_x);
        // The window shows once the settings are loaded.
        const std::size_t peak = peak_resident(run.program.processId());
        run.program.terminate();
        EXPECT_TRUE(run.program.waitForFinished(15000));
        return {peak, size};
    };
    const std::size_t small = peak_with(" -6").first;
    const auto [big, big_file] = peak_with(std::string(15 << 20, '7'));
    ASSERT_GT(small, 0u);
    EXPECT_LE(big, small + 3 * big_file) << "the peak grew by " << (big - small) / 1024
                                         << " KiB for a file of " << big_file / 1024 << " KiB";
}

// pacat recording from the server's default input, known by application `name` in media role
// `role`.
class Recorder {
  public:
    Recorder(const QString& server, const QString& name, const QString& role) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", server);
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("pacat", {"--record", "--raw", "--latency-msec=50", "--client-name=" + name,
                                 "--property=media.role=" + role});
    }
    ~Recorder() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();  // by its PID
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

  private:
    QProcess process_;
};

// The record streams of `application` the server lists: each one's index and the name of the
// source it records from.
struct RecordStream {
    std::uint32_t index = 0;
    QString source;
};
std::vector<RecordStream> record_streams_of(const QString& application, const QString& server) {
    const QJsonArray sources =
        QJsonDocument::fromJson(pactl({"-f", "json", "list", "sources"}, server).toUtf8()).array();
    const QJsonArray outputs =
        QJsonDocument::fromJson(pactl({"-f", "json", "list", "source-outputs"}, server).toUtf8())
            .array();
    std::vector<RecordStream> streams;
    for (const QJsonValue& output : outputs) {
        const QJsonObject o = output.toObject();
        if (o["properties"].toObject()["application.name"].toString() != application) continue;
        RecordStream stream{static_cast<std::uint32_t>(o["index"].toInteger()), {}};
        for (const QJsonValue& source : sources) {
            if (source.toObject()["index"] == o["source"]) {
                stream.source = source.toObject()["name"].toString();
            }
        }
        streams.push_back(stream);
    }
    return streams;
}

// The one record stream of `application`, once it records from `source`.
bool records_from(const QString& application, const QString& source, const QString& server) {
    return wait_until([&] {
        const std::vector<RecordStream> streams = record_streams_of(application, server);
        return streams.size() == 1 && streams[0].source == source;
    });
}

// The server remembers where the meter's stream was moved under the meter's own name, not under
// a media role that other recorders share: a recorder in the "production" role still starts on
// the default input, and the meter's next run on the source it was moved to. PulseAudio keeps
// that memory in module-stream-restore, PipeWire in WirePlumber's restore-stream; both take the
// media role before the application's id and name.
TEST_P(e2e_sound_server, a_move_of_the_meters_stream_is_remembered_for_the_meter_alone) {
    if (pulse) pactl({"load-module", "module-stream-restore"}, server);
    pactl({"load-module", "module-null-sink", "sink_name=second", "rate=44100", "channels=2",
           "format=s16le"},
          server);
    ASSERT_TRUE(wait_until([&] {
        return pactl({"list", "short", "sources"}, server).contains("second.monitor");
    }));
    PulseControl control(server);
    ASSERT_TRUE(control.connected());
    {
        ProgramRun first;
        first.start(Drawing::straight_to_x, server);
        ASSERT_TRUE(records_from("Orvalis", "meter.monitor", server))
            << "the meter does not record from the default input";
        const std::uint32_t index = record_streams_of("Orvalis", server).at(0).index;
        ASSERT_EQ(control.move_source_output(index, "second.monitor"), "");
        ASSERT_TRUE(records_from("Orvalis", "second.monitor", server)) << "the move did not hold";
        first.program.terminate();
        ASSERT_TRUE(first.program.waitForFinished(15000));
    }
    Recorder other(server, "Other Recorder", "production");
    ASSERT_TRUE(wait_until([&] { return record_streams_of("Other Recorder", server).size() == 1; }))
        << "the other recorder did not start";
    ProgramRun next;
    next.start(Drawing::straight_to_x, server);
    EXPECT_TRUE(records_from("Orvalis", "second.monitor", server))
        << "the meter's next run is not where its stream was moved";
    // Its turn came before the meter's, which has had it now.
    const std::vector<RecordStream> others = record_streams_of("Other Recorder", server);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].source.toStdString(), "meter.monitor")
        << "the meter's move took another recorder along";
}

}  // namespace
