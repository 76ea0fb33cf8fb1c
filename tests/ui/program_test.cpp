// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself, as ./run starts it, under the session's X server, window manager and
// sound server: its settings file prepared in a fresh config folder, its window read from the
// X server and driven through the window manager.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <vector>

#include "colour.h"
#include "hive_document.h"
#include "hive_file_store.h"
#include "memory_store.h"
#include "meter_renderer.h"
#include "meter_session.h"
#include "settings.h"

namespace orvalis {

namespace meter_test {
namespace {

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A tool that may answer "nothing found" with a failure status.
std::string ask(const QString& program, const QStringList& args) {
    QProcess tool;
    tool.start(program, args);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return tool.readAllStandardOutput().trimmed().toStdString();
}

class program : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
        }
        ASSERT_TRUE(home.isValid());
    }
    void TearDown() override {
        if (meter.state() != QProcess::NotRunning) {
            meter.kill();  // our child, by its PID
            meter.waitForFinished(5000);
        }
    }

    QString hive_path() const {
        return QString::fromStdString(
            orvalis::hive_path_in((home.path() + "/config").toStdString()).string());
    }

    // The key's section with these value lines, as a person's earlier runs left it.
    void seed(const std::vector<std::string>& lines) {
        std::string text =
            std::string(orvalis::kHiveHeader) + "\n\n[" + std::string(orvalis::kHiveKey) + "]\n";
        for (const std::string& line : lines) text += line + "\n";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(hive_path()).path()));
        std::ofstream(hive_path().toStdString(), std::ios::binary) << text;
    }
    orvalis::HiveDocument hive() const {
        QFile file(hive_path());
        if (!file.open(QIODevice::ReadOnly)) return orvalis::HiveDocument::parse("");
        return orvalis::HiveDocument::parse(file.readAll().toStdString());
    }

    void start(const QProcessEnvironment& extra = {},
               QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("ORVALIS_QT_REPAINT");  // the program's own way of drawing unless asked
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert(extra);
        meter.setProcessEnvironment(env);
        meter.setProcessChannelMode(channels);
        meter.start(QStringLiteral(ORVALIS_PROGRAM), {});
        ASSERT_TRUE(meter.waitForStarted(10000));
    }
    // The program's visible window of this title, 0 until there is one.
    QString window_named(const char* title) const {
        const std::string ids = ask(
            "xdotool", {"search", "--all", "--onlyvisible", "--pid",
                        QString::number(meter.processId()), "--name", QString::fromLatin1(title)});
        return QString::fromStdString(ids.substr(0, ids.find('\n')));
    }
    QString wait_for_window(const char* title) {
        QString id;
        wait_until([&] { return !(id = window_named(title)).isEmpty(); }, 20000);
        return id;
    }
    static QPoint frame_top_left(const QString& id) { return frame_on_screen_of(id).topLeft(); }
    static QSize client_size(const QString& id) { return client_on_screen_of(id).size(); }
    // The window as `import` takes it: the client area, as the X server holds it.
    static QImage screenshot(const QString& id) {
        QProcess import;
        import.start("import", {"-window", id, "png:-"});
        if (!import.waitForFinished(15000)) return {};
        return QImage::fromData(import.readAllStandardOutput(), "PNG")
            .convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir home;
    QProcess meter;
};

TEST_F(program, opens_where_it_was_left_and_saves_where_it_is_moved) {
    seed({R"("left"=dword:0000014d)", R"("top"=dword:0000006f)", R"("showMS"=dword:00000000)",
          R"("OnTop"=dword:00000001)"});
    start();
    const QString id = wait_for_window("^  Orvalis$");
    ASSERT_FALSE(id.isEmpty()) << "no meter window";
    EXPECT_EQ(frame_top_left(id), QPoint(333, 111));
    EXPECT_EQ(client_size(id), device(QSize(64, 345)));
    EXPECT_TRUE(wait_until([&] {
        return has(ask("xprop", {"-id", id, "_NET_WM_STATE"}), "_NET_WM_STATE_ABOVE");
    }));
    EXPECT_TRUE(has(ask("xprop", {"-id", id, "WM_NAME"}), "= \"  Orvalis\""));
    EXPECT_TRUE(has(ask("xprop", {"-id", id, "WM_CLASS"}), "\"orvalis\", \"Orvalis\""))
        << "the desktop entry's StartupWMClass";
    EXPECT_TRUE(has(ask("xprop", {"-id", id, "_NET_WM_ICON"}), "Icon (64 x 64)"))
        << "the emblem as the window's icon";

    ask("xdotool", {"windowmove", id, "500", "300"});
    QPoint moved;
    ASSERT_TRUE(wait_until([&] { return (moved = frame_top_left(id)).x() >= 490; }));

    ask("xdotool", {"windowactivate", "--sync", id, "key", "--clearmodifiers", "alt+F4"});
    ASSERT_TRUE(meter.waitForFinished(20000)) << "still running after the close";
    EXPECT_EQ(meter.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(meter.exitCode(), 0);
    EXPECT_EQ(hive().dword_value("left"), static_cast<std::uint32_t>(moved.x()));
    EXPECT_EQ(hive().dword_value("top"), static_cast<std::uint32_t>(moved.y()));
    EXPECT_EQ(hive().dword_value("showMS"), 0u);

    // The next start opens it where it was saved, at every scale.
    start();
    const QString again = wait_for_window("^  Orvalis$");
    ASSERT_FALSE(again.isEmpty()) << "no meter window at the second start";
    EXPECT_EQ(frame_top_left(again), moved);
}

TEST_F(program, without_a_sound_server_it_says_so_and_ends_before_its_window_shows) {
    QProcessEnvironment no_server;
    no_server.insert("PULSE_SERVER", "unix:" + home.path() + "/no-such-server");
    start(no_server);
    const QString box = wait_for_window("^ Orvalis Error$");
    ASSERT_FALSE(box.isEmpty()) << "no error box";
    EXPECT_TRUE(window_named("^  Orvalis$").isEmpty()) << "the meter window is showing";

    ask("xdotool", {"windowactivate", "--sync", box, "key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(meter.waitForFinished(15000)) << "still running after the box";
    EXPECT_EQ(meter.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(meter.exitCode(), 0);
    EXPECT_FALSE(hive().dword_value("left").has_value()) << "nothing is saved";
}

TEST_F(program, starts_on_its_own_settings_when_the_file_is_a_fifo_and_says_so) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(hive_path()).path()));
    ASSERT_EQ(::mkfifo(hive_path().toLocal8Bit().constData(), 0600), 0);
    start({}, QProcess::ForwardedOutputChannel);  // its standard error read here
    EXPECT_FALSE(wait_for_window("^  Orvalis$").isEmpty()) << "no meter window";
    std::string errors;
    EXPECT_TRUE(wait_until([&] {
        errors += meter.readAllStandardError().toStdString();
        return has(errors, "it is not a regular file");
    })) << errors;
    EXPECT_TRUE(has(errors, "the settings were not read")) << errors;
    EXPECT_FALSE(QFileInfo(hive_path()).isFile()) << "the FIFO was replaced";
}

// The program drawing its bars each way: straight into its X window, or (ORVALIS_QT_REPAINT=1)
// through the toolkit's repaint.
class program_on_screen : public program, public ::testing::WithParamInterface<Drawing> {};

INSTANTIATE_TEST_SUITE_P(drawing, program_on_screen,
                         ::testing::Values(Drawing::straight_to_x, Drawing::qt_repaint),
                         drawing_name);

// The window as a person sees it in silence, against the drawing rules: grey around, the
// black meter area with its ticks and the bars and markers at Level 1 exactly as the renderer
// draws them, and every caption in its place.
TEST_P(program_on_screen, screenshot_shows_what_the_drawing_rules_give) {
    seed({R"("left"=dword:00000064)", R"("top"=dword:00000064)", R"("dbScale"=dword:00000001)",
          R"("amber"=dword:00000001)"});
    QProcessEnvironment drawing;
    if (GetParam() == Drawing::qt_repaint) drawing.insert("ORVALIS_QT_REPAINT", "1");
    start(drawing);
    const QString id = wait_for_window("^  Orvalis$");
    ASSERT_FALSE(id.isEmpty()) << "no meter window";

    // The silent input's first buffers: every bar and marker at Level 1.
    const int B = MeterWindow::kClientHeight - kBaselineAboveBottom;
    const QRgb marker = qRgb(0xFF, 0xFF, 0x3E);
    QImage shot;
    ASSERT_TRUE(wait_until(
        [&] {
            shot = screenshot(id);
            return shot.width() == 120 && shot.pixel(36, B - 1) == marker &&
                   shot.pixel(102, B - 1) == marker;
        },
        20000))
        << "no buffers drawn";

    orvalis::Settings settings;
    orvalis::MemoryStore defaults;
    defaults.set_dword("amber", 1);
    orvalis::load(settings, defaults);
    MeterRenderer rules(QSize(120, 345), settings);
    rules.draw_background();
    orvalis::MeterFrame silence;
    silence.level = {1, 1, 1, 1};
    for (auto& m : silence.marker) m = {true, 1};
    rules.draw_frame(silence);

    // Captions and controls, as placed; the caption labels on black are opaque.
    const std::vector<QRect> captions_on_black = {
        {6, 263, 16, 14}, {7, 226, 13, 14}, {7, 190, 13, 14}, {7, 153, 12, 14},
        {7, 118, 15, 14}, {7, 80, 15, 14},  {6, 44, 21, 14},  {10, 286, 13, 13}};
    const std::vector<QRect> on_grey = {{32, 322, 25, 13}, {74, 322, 35, 13}, {66, 13, 30, 13},
                                        {100, 13, 14, 14}, {32, 10, 28, 18},  {8, 320, 17, 17}};
    const QRect meter_area(QPoint(4, 38), QPoint(117, 315));
    // A caption sizes itself to its text, which in Liberation Sans can come out one pixel wider
    // than in the font the places were given for.
    auto inside = [](const std::vector<QRect>& rects, QPoint p) {
        for (const QRect& r : rects) {
            if (r.adjusted(0, 0, 1, 0).contains(p)) return true;
        }
        return false;
    };
    int wrong = 0;
    for (int y = 0; y < 345; ++y) {
        for (int x = 0; x < 120; ++x) {
            const QPoint p(x, y);
            if (inside(captions_on_black, p) || inside(on_grey, p)) continue;
            const QRgb want = meter_area.contains(p) ? rules.canvas().pixel(p) | 0xFF000000u
                                                     : to_qrgb(MeterWindow::kGrey);
            if (shot.pixel(p) != want && ++wrong <= 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << shot.pixel(p)
                              << " instead of " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);

    // Every caption shows light text on its ground.
    for (const QRect& r : captions_on_black) {
        int light = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) light += qGray(shot.pixel(x, y)) > 160;
        }
        EXPECT_GT(light, 4) << "no caption text at " << r.x() << "," << r.y();
    }
    if (HasFailure()) {
        // Kept with the test's folder for whoever looks into the failure.
        const QString kept = home.path() + "/program-window.png";
        shot.save(kept);
        home.setAutoRemove(false);
        ADD_FAILURE() << "screenshot kept: " << kept.toStdString();
    }
}

}  // namespace
}  // namespace meter_test

}  // namespace orvalis
