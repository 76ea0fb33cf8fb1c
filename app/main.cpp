// The program's start: the command line; the application title; the settings; the meter
// window; the capture device (a failure ends the program before the window is shown); the
// hidden settings dialog; then the event loop until the meter window has closed.
#include <QApplication>
#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "emblem.h"
#include "fonts.h"
#include "hive_file_store.h"
#include "meter_model.h"
#include "meter_window.h"
#include "pulse_wave_input.h"
#include "settings_dialog.h"
#include "settings_wait.h"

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

// The numeric locale's decimal separator (LC_ALL, then LC_NUMERIC, then LANG), in UTF-8.
std::string decimal_separator() {
    const QString point = QLocale::system().decimalPoint();
    return point.isEmpty() ? std::string(".") : point.toStdString();
}

constexpr int kUsageStatus = 2;

struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption list_sources{QStringLiteral("list-sources"),
                                    QStringLiteral("List the capture sources and exit.")};
    QCommandLineOption source{
        QStringLiteral("source"),
        QStringLiteral("Meter the capture source <name> (see --list-sources); @DEFAULT_SOURCE@ "
                       "is the default input, @DEFAULT_MONITOR@ what the default output plays."),
        QStringLiteral("name")};
    QCommandLineOption update_rate{
        QStringLiteral("update-rate"),
        QStringLiteral("Updates a second: 40 (the default), 20 or 13. Fewer cost less power and "
                       "add lag."),
        QStringLiteral("rate"), QStringLiteral("40")};

    CommandLine() {
        parser.setApplicationDescription(QStringLiteral("A peak-reading audio level meter."));
        // One dash or two for a long option, as Qt's own options (-platform, -display) have it.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(list_sources);
        parser.addOption(source);
        parser.addOption(update_rate);
    }

    // The rate's buffers per wake-up of the server; nothing for a rate not offered.
    std::optional<std::uint32_t> buffers_per_fragment() const {
        const QString rate = parser.value(update_rate);
        if (rate == QLatin1String("40")) return 1;
        if (rate == QLatin1String("20")) return 2;
        if (rate == QLatin1String("13")) return 3;
        return std::nullopt;
    }

    QString rate_error() const {
        return QStringLiteral("the update rate is 40, 20 or 13, not ") + parser.value(update_rate);
    }

    // Ends the program with the usage on stderr, as for any command line it cannot take.
    [[noreturn]] void usage_error(const QString& why) const {
        std::fprintf(stderr, "orvalis: %s\n\n%s", qPrintable(why), qPrintable(parser.helpText()));
        std::exit(kUsageStatus);
    }
};

// The options QApplication takes for itself and removes before the program sees its arguments.
bool is_qt_option(const QString& name) {
    static const QSet<QString> names = {"platform",
                                        "platformpluginpath",
                                        "platformtheme",
                                        "plugin",
                                        "display",
                                        "geometry",
                                        "style",
                                        "stylesheet",
                                        "reverse",
                                        "session",
                                        "qwindowgeometry",
                                        "qwindowtitle",
                                        "qwindowicon",
                                        "widgetcount",
                                        "sync",
                                        "name",
                                        "title",
                                        "visual",
                                        "qmljsdebugger",
                                        "nograb",
                                        "dograb"};
    return names.contains(name);
}

// What needs no window (help, version, the list of sources, a wrong option) is done before
// the toolkit looks for a display; it ends the program there.
void act_on_command_line_before_the_display(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    CommandLine line;
    if (!line.parser.parse(args)) {
        if (line.parser.unknownOptionNames().isEmpty()) {  // a missing value
            QCoreApplication app(argc, argv);
            line.usage_error(line.parser.errorText());
        }
        for (const QString& name : line.parser.unknownOptionNames()) {
            if (!is_qt_option(name)) {
                QCoreApplication app(argc, argv);
                line.usage_error(QStringLiteral("unknown option: ") + name);
            }
        }
        return;  // Qt's own options: the parse after QApplication judges the rest
    }
    if (!line.buffers_per_fragment()) {
        QCoreApplication app(argc, argv);
        line.usage_error(line.rate_error());
    }
    if (!line.parser.isSet(line.list_sources) && !line.parser.isSet("help") &&
        !line.parser.isSet("help-all") && !line.parser.isSet("version")) {
        return;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvalis"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVALIS_VERSION));
    line.parser.process(app);  // --help and --version print and end here
    const auto sources = orvalis::list_pulse_sources();
    if (!sources) {
        std::fprintf(stderr, "orvalis: no sound server answered\n");
        std::exit(1);
    }
    for (const orvalis::PulseSource& s : *sources) {
        std::string notes;
        if (s.is_default) notes += "  [default input]";
        if (!s.monitor_of.empty()) notes += "  [monitor of output " + s.monitor_of + "]";
        std::printf("%s\t%s%s\n", s.name.c_str(), s.description.c_str(), notes.c_str());
    }
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    act_on_command_line_before_the_display(argc, argv);
    prefer_x11_under_wayland(argc, argv);
    install_font_substitutes();
    QApplication app(argc, argv);

    CommandLine line;
    if (!line.parser.parse(QCoreApplication::arguments())) {
        line.usage_error(line.parser.errorText());
    }
    if (!line.parser.positionalArguments().isEmpty()) {
        line.usage_error(QStringLiteral("unexpected argument: ") +
                         line.parser.positionalArguments().constFirst());
    }
    const std::optional<std::uint32_t> buffers = line.buffers_per_fragment();
    if (!buffers) {
        line.usage_error(line.rate_error());
    }
    orvalis::PulseInputOptions capture_options;
    capture_options.source = line.parser.value(line.source).toStdString();
    capture_options.buffers_per_fragment = *buffers;

    // The title every window of the program is known by; no display name, which Qt would add
    // to each window's own caption.
    QCoreApplication::setApplicationName(QStringLiteral("Orvalis"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvalis"));
    QApplication::setWindowIcon(emblem_icon());

    orvalis::HiveFileStore store(orvalis::default_hive_path());
    keep_metering_while_waiting(store);
    const std::unique_ptr<orvalis::WaveInput> input =
        orvalis::make_pulse_wave_input(capture_options);

    MeterModel model(store, *input, decimal_separator());
    model.load_settings();
    MeterWindow meter(model);
    // Several buffers come at each wake-up: the screen shows only the last one's state.
    meter.set_draw_once_per_wakeup(*buffers > 1);
    model.open_capture();
    SettingsDialog dialog(model, meter);
    QObject::connect(&meter, &MeterWindow::settings_requested, &dialog,
                     &SettingsDialog::open_settings);

    meter.show();
    return QApplication::exec();
}
