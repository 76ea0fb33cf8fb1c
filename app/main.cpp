// SPDX-License-Identifier: GPL-3.0-or-later
// The program's start: the command line; the application title; the settings; the meter
// window; the capture device (a failure ends the program before the window is shown); the
// hidden settings dialog; then the event loop until the meter window has closed, by its close
// box, the end of the desktop session or a signal that asks the program to end.
#include <QApplication>
#include <QByteArray>
#include <QLocale>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "command_line.h"
#include "diagnostics.h"
#include "display_check.h"
#include "emblem.h"
#include "fonts.h"
#include "hive_file_store.h"
#include "meter_program.h"
#include "pulse_wave_input.h"
#include "quit_on_signals.h"
#include "settings_wait.h"
#include "toolkit_options.h"

namespace orvalis {
namespace {

// Under Wayland no client can keep itself on top or place itself, so the window goes through
// XWayland unless the user chose a platform; plain Wayland stays as the fallback.
void prefer_x11_under_wayland(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return;
        }
    }
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
                         qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (wayland) qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb;wayland"));
}

// What the toolkit's words (the program's name first, each value the word after its option) and
// the environment ask of the window system.
DisplayRequest display_request(int argc, char** argv) {
    DisplayRequest request;
    request.platforms = qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        word.remove_prefix(word.starts_with("--") ? 2 : 1);
        const ToolkitOption* option = toolkit_option(word);
        if (option == nullptr || option->value == nullptr || i + 1 >= argc) continue;
        const char* value = argv[++i];
        if (word == "platform") request.platforms = value;
        if (word == "display") request.x_display = value;
    }
    return request;
}

// The numeric locale's decimal separator (LC_ALL, then LC_NUMERIC, then LANG), in UTF-8.
std::string decimal_separator() {
    const QString point = QLocale::system().decimalPoint();
    return point.isEmpty() ? std::string(".") : point.toStdString();
}

}  // namespace

// The whole run, from the command line to the end of the event loop.
int run_meter(int argc, char** argv) {
    // Help, the version, the list of sources and a wrong command line end the program here.
    MeterCommandLine command_line(argc, argv);
    ArgumentVector& toolkit = command_line.toolkit_arguments();
    prefer_x11_under_wayland(toolkit.argc(), toolkit.argv());
    if (const auto problem = display_problem(display_request(toolkit.argc(), toolkit.argv()))) {
        report_diagnostic("cannot open a display: " + *problem);
        return EXIT_FAILURE;
    }
    install_font_substitutes();
    QApplication app(toolkit.argc(), toolkit.argv());
    PulseInputOptions capture_options = command_line.capture();
    capture_options.warn = report_diagnostic;

    // The title every window of the program is known by; no display name, which Qt would add
    // to each window's own caption.
    QCoreApplication::setApplicationName(QStringLiteral("Orvalis"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvalis"));
    QApplication::setWindowIcon(emblem_icon());

    HiveFileStore store(default_hive_path());
    keep_metering_while_waiting(store);
    const std::unique_ptr<PulseCapture> input = make_pulse_wave_input(capture_options);

    MeterProgram meter(
        store, *input, decimal_separator(),
        [&](MeterWindow& window) {
            // Several buffers come at each wake-up: the screen shows only the last one's state.
            window.set_draw_once_per_wakeup(capture_options.buffers_per_fragment > 1);
        },
        {.choice = input.get(), .for_this_run = command_line.source_for_this_run()});
    // The session manager's end of the session comes to Qt as a quit, which closes the windows
    // as their close boxes do; the signals that ask for the end are taken the same way, after
    // the save under way and without a box.
    const QuitOnSignals quit_on_signals(quit_after_saves);
    meter.window().show();
    return QApplication::exec();
}

}  // namespace orvalis

int main(int argc, char** argv) { return orvalis::run_meter(argc, argv); }
