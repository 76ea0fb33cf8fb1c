// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialog_session.h"

#include <stdlib.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <fstream>
#include <utility>

#include "hive_document.h"
#include "hive_file_store.h"
#include "settings_wait.h"

namespace orvalis {

namespace dialog_test {

namespace fs = std::filesystem;

namespace {

// Generous: the X server, the window manager and the password hash all take their time.
constexpr int kShowTimeoutMs = 20000;

QString window_id(const QWidget* widget) { return QString::number(widget->window()->winId()); }

void remove_tree(const fs::path& root) {
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace

void DialogSession::SetUp() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
    }
    std::string pattern = (fs::temp_directory_path() / "orvalis-dialog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_home_ = old;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
}

void DialogSession::TearDown() {
    if (root_.empty()) return;  // skipped before anything was made
    stop();
    if (old_config_home_) {
        ::setenv("XDG_CONFIG_HOME", old_config_home_->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    remove_tree(root_);
}

fs::path DialogSession::hive_file() const { return orvalis::default_hive_path(); }

void DialogSession::seed(const std::vector<std::string>& lines) {
    std::string text =
        std::string(orvalis::kHiveHeader) + "\n\n[" + std::string(orvalis::kHiveKey) + "]\n";
    for (const std::string& line : lines) text += line + "\n";
    fs::create_directories(hive_file().parent_path());
    std::ofstream(hive_file(), std::ios::binary) << text;
}

std::string DialogSession::hive_text() const {
    QFile file(QString::fromStdString(hive_file().string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

std::optional<std::string> DialogSession::stored_string(std::string_view name) const {
    return orvalis::HiveDocument::parse(hive_text()).string_value(name);
}

std::optional<std::uint32_t> DialogSession::stored_dword(std::string_view name) const {
    return orvalis::HiveDocument::parse(hive_text()).dword_value(name);
}

void DialogSession::start(orvalis::SettingsStore* store) {
    auto file_store = std::make_unique<orvalis::HiveFileStore>(hive_file());
    keep_metering_while_waiting(*file_store);
    hive_store = std::move(file_store);
    store_ = store != nullptr ? store : hive_store.get();
    input = std::make_unique<orvalis::testing::ScriptedWaveInput>();
    program = std::make_unique<MeterProgram>(*store_, *input, ".", MeterProgram::BeforeCapture{},
                                             MeterSources{&sources, source_for_this_run});
    model = &program->model();
    meter = &program->window();
    dialog = &program->dialog();
    meter->show();
    ASSERT_TRUE(wait_until([&] {
        return meter->windowHandle() != nullptr && meter->windowHandle()->isExposed() &&
               meter->repaints() > 0;
    })) << "the meter window did not come up";
    ASSERT_TRUE(input->started());
}

void DialogSession::stop() {
    watchers_.reset();
    dialog = nullptr;
    meter = nullptr;
    model = nullptr;
    program.reset();  // its stream closes the device, which goes after it
    input.reset();
    hive_store.reset();
}

void DialogSession::restart() {
    stop();
    start();
}

void DialogSession::when_shown(QWidget* window, std::function<void()> action) {
    when_shown([window] { return window; }, std::move(action));
}

void DialogSession::when_shown(std::function<QWidget*()> find, std::function<void()> action) {
    if (!watchers_) watchers_ = std::make_unique<QObject>();
    auto* watch = new QTimer(watchers_.get());
    const auto deadline = QDeadlineTimer(kShowTimeoutMs);
    QObject::connect(watch, &QTimer::timeout, watch, [watch, deadline, find, action] {
        if (deadline.hasExpired()) {
            watch->stop();
            ADD_FAILURE() << "an awaited window never came on screen";
            return;
        }
        QWidget* window = find();
        const bool on_screen =
            window != nullptr && window->isVisible() && window->windowHandle() != nullptr &&
            window->windowHandle()->isExposed() && QApplication::activeModalWidget() == window;
        if (!on_screen) return;
        watch->stop();
        action();
        if (window->isVisible()) {
            // Never leave a modal window open: the test would hang behind it.
            ADD_FAILURE() << window->objectName().toStdString() << " was left open";
            if (auto* d = qobject_cast<QDialog*>(window)) {
                d->reject();
            } else {
                window->close();
            }
        }
    });
    watch->start(20);
}

void DialogSession::with_dialog(const std::function<void()>& while_open) {
    auto ran = std::make_shared<bool>(false);
    when_shown(dialog, [ran, while_open] {
        *ran = true;
        while_open();
    });
    // The black meter area, clear of every caption: the window itself takes the click.
    xdotool({"mousemove", "--window", window_id(meter), "48", "150", "click", "3"});
    EXPECT_TRUE(wait_until([&] { return *ran && !dialog->isVisible(); }, kShowTimeoutMs))
        << "the dialog did not open and close";
}

namespace {

// Counts the mouse releases the X server hands to the program's windows, so that a click is
// known to be handled (or refused, on a disabled control) before the test looks.
class ReleaseCounter : public QObject {
  public:
    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease && watched->isWindowType()) ++count;
        return false;
    }
};

}  // namespace

void DialogSession::click(QWidget* widget, std::optional<QPoint> at) {
    const QPoint p = widget->mapTo(widget->window(), at.value_or(widget->rect().center()));
    ReleaseCounter releases;
    qApp->installEventFilter(&releases);
    xdotool({"mousemove", "--window", window_id(widget), QString::number(p.x()),
             QString::number(p.y()), "click", "1"});
    EXPECT_TRUE(wait_until([&] { return releases.count > 0; }))
        << "the click on " << widget->objectName().toStdString() << " never arrived";
    qApp->removeEventFilter(&releases);
}

void DialogSession::type_into(QLineEdit* box, const QString& text) {
    xdotool({"windowactivate", "--sync", window_id(box)});
    click(box);
    ASSERT_TRUE(wait_until([&] { return box->hasFocus(); })) << box->objectName().toStdString();
    xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
    if (!text.isEmpty()) xdotool({"type", "--delay", "15", "--", text});
    EXPECT_TRUE(wait_until([&] { return box->text() == text; }))
        << box->objectName().toStdString() << " holds \"" << box->text().toStdString() << '"';
}

void DialogSession::close_box(QWidget* window) {
    // The window manager's close action, asked for the way a taskbar asks (_NET_CLOSE_WINDOW):
    // it sends the window the request its title bar's close box sends. Not Alt+F4: openbox now
    // and then lets that key go by with the dialog active, and the dialog stays open.
    QProcess::execute(QStringLiteral("wmctrl"), {"-i", "-c", window_id(window)});
    EXPECT_TRUE(wait_until([&] { return !window->isVisible(); }))
        << window->objectName().toStdString() << " did not close";
}

void DialogSession::press_ok() {
    click(dialog->ok_button());
    EXPECT_TRUE(wait_until([&] { return !dialog->isVisible(); })) << "OK did not close the dialog";
}

void DialogSession::uncover_meter() {
    const int before = meter->repaints();
    xdotool({"windowminimize", "--sync", window_id(meter)});
    xdotool({"windowmap", "--sync", window_id(meter)});
    EXPECT_TRUE(wait_until([&] { return meter->repaints() > before; })) << "no repaint";
}

void DialogSession::deliver(std::int16_t left, std::int16_t right) {
    const int queued = input->queued();
    ASSERT_TRUE(input->deliver(orvalis::testing::ScriptedWaveInput::steady(left, right)));
    // Handled at once: the cycle is done and the buffer queued again.
    ASSERT_EQ(input->queued(), queued) << "buffer not handled";
}

QString DialogSession::xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForStarted(5000)) {
        ADD_FAILURE() << "xdotool did not start";
        return {};
    }
    // Events keep flowing meanwhile, so what xdotool sends is handled as it arrives.
    const bool finished =
        wait_until([&] { return process.state() == QProcess::NotRunning; }, kShowTimeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    EXPECT_TRUE(finished) << "xdotool " << args.join(' ').toStdString() << " hung";
    EXPECT_EQ(process.exitCode(), 0) << "xdotool " << args.join(' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace dialog_test

}  // namespace orvalis
