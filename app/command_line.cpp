#include "command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "pulse_sources.h"

namespace {

constexpr int kUsageStatus = 2;

struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption list_sources{QStringLiteral("list-sources"),
                                    QStringLiteral("List the capture sources and exit.")};
    QCommandLineOption source{
        QStringLiteral("source"),
        QStringLiteral("Meter the capture source <name> (see --list-sources); @DEFAULT_SOURCE@ "
                       "is the default input, @DEFAULT_MONITOR@ what the default output plays, "
                       "app:NAME what the application NAME plays."),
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

    // Why the source named cannot be taken; empty when it can.
    QString source_error() const {
        if (parser.value(source) == QLatin1String("app:")) {
            return QStringLiteral("app: needs the name of an application, as in app:Firefox");
        }
        return {};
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

}  // namespace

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
    if (const QString why = line.source_error(); !why.isEmpty()) {
        QCoreApplication app(argc, argv);
        line.usage_error(why);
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
        if (!s.plays_on.empty()) notes += "  [application playing on output " + s.plays_on + "]";
        std::printf("%s\t%s%s\n", s.name.c_str(), s.description.c_str(), notes.c_str());
    }
    std::exit(0);
}

orvalis::PulseInputOptions capture_options_from_command_line() {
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
    if (const QString why = line.source_error(); !why.isEmpty()) {
        line.usage_error(why);
    }
    orvalis::PulseInputOptions options;
    options.source = line.parser.value(line.source).toStdString();
    options.buffers_per_fragment = *buffers;
    return options;
}
