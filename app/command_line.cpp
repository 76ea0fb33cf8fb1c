// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "pulse_sources.h"
#include "source_choice.h"
#include "terminal_text.h"
#include "toolkit_options.h"

namespace orvalis {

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
        parser.setApplicationDescription(
            QStringLiteral("A peak-reading audio level meter.\n\n"
                           "Settings file: $XDG_CONFIG_HOME/Halvern/Varnesse.reg\n"
                           "(~/.config/Halvern/Varnesse.reg when XDG_CONFIG_HOME is not set)."));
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
        if (parser.value(source).toStdString() == kApplicationSourcePrefix) {
            return QStringLiteral("app: needs the name of an application, as in app:Firefox");
        }
        return {};
    }

    QString rate_error() const {
        return QStringLiteral("the update rate is 40, 20 or 13, not ") + parser.value(update_rate);
    }

    // Ends the program with the usage on stderr, as for any command line it cannot take.
    [[noreturn]] void usage_error(const QString& why) const {
        QString help = parser.helpText();
        if (help.endsWith(u'\n')) help.chop(1);  // the diagnostic ends the line itself
        report_diagnostic((why + QStringLiteral("\n\n") + help).toStdString());
        std::exit(kUsageStatus);
    }
};

// The command line parted into the toolkit's words (the program's name first) and the program's
// own.
struct PartedCommandLine {
    std::vector<std::string> toolkit;
    QStringList own;
    QString error;  // a toolkit option without its value, or with one it does not take
};

PartedCommandLine part(int argc, char** argv) {
    PartedCommandLine parted;
    parted.toolkit.emplace_back(argc > 0 ? argv[0] : "orvalis");
    parted.own << QString::fromLocal8Bit(parted.toolkit.front().c_str());
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") {  // the end of the options: what follows is the program's to refuse
            for (; i < argc; ++i) parted.own << QString::fromLocal8Bit(argv[i]);
            break;
        }
        const std::size_t dashes = word.starts_with("--") ? 2 : word.starts_with('-') ? 1 : 0;
        const std::string_view body = word.substr(dashes);
        const std::size_t equals = body.find('=');
        const ToolkitOption* option = dashes > 0 ? toolkit_option(body.substr(0, equals)) : nullptr;
        if (option == nullptr) {
            parted.own << QString::fromLocal8Bit(argv[i]);
            continue;
        }
        const std::string written(word.substr(0, dashes + std::min(equals, body.size())));
        parted.toolkit.push_back(written);
        if (option->value == nullptr) {
            if (equals != std::string_view::npos) {
                parted.error = QString::fromLocal8Bit(written.c_str()) + " takes no value";
            }
        } else if (equals != std::string_view::npos) {
            // Qt reads most values only as the next word.
            parted.toolkit.emplace_back(body.substr(equals + 1));
        } else if (i + 1 < argc) {
            parted.toolkit.emplace_back(argv[++i]);
        } else {
            parted.error = QString::fromLocal8Bit(written.c_str()) + " needs a value";
        }
    }
    return parted;
}

// Why the command line cannot be taken; empty when it can.
QString command_line_error(const PartedCommandLine& parted, CommandLine& line) {
    if (!parted.error.isEmpty()) return parted.error;
    if (!line.parser.parse(parted.own)) {
        if (!line.parser.unknownOptionNames().isEmpty()) {
            return QStringLiteral("unknown option: ") + line.parser.unknownOptionNames().first();
        }
        return line.parser.errorText();  // a missing value
    }
    if (!line.parser.positionalArguments().isEmpty()) {
        return QStringLiteral("unexpected argument: ") +
               line.parser.positionalArguments().constFirst();
    }
    if (!line.buffers_per_fragment()) return line.rate_error();
    return line.source_error();
}

[[noreturn]] void list_sources_and_exit() {
    const auto sources = list_pulse_sources();
    if (!sources) {
        report_diagnostic("no sound server answered");
        std::exit(1);
    }
    // Every text comes from the server's clients, which may put anything in a name: escaped, an
    // entry stays one line, its one tab the split, with nothing the terminal acts on.
    for (const PulseSource& s : *sources) {
        std::string line = terminal_text(s.name) + '\t' + terminal_text(s.description);
        if (s.is_default) line += "  [default input]";
        if (!s.monitor_of.empty()) {
            line += "  [monitor of output " + terminal_text(s.monitor_of) + "]";
        }
        if (!s.plays_on.empty()) {
            line += "  [application playing on output " + terminal_text(s.plays_on) + "]";
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::exit(0);
}

void set_name_and_version() {
    QCoreApplication::setApplicationName(QStringLiteral("orvalis"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVALIS_VERSION));
}

// The usage with the toolkit's options, which Qt adds to the help only for an application of
// the GUI module; a platform that needs no display makes one.
[[noreturn]] void show_help_with_toolkit_options(const PartedCommandLine& parted,
                                                 CommandLine& line) {
    // Qt lists the X11 platform's options only in an X11 session; the meter runs on X11 wherever
    // there is one (under Wayland through XWayland), so they are its options anywhere.
    qputenv("XDG_SESSION_TYPE", QByteArrayLiteral("x11"));
    // The help is all this application is for: the platform's remarks on the environment (no
    // XDG_RUNTIME_DIR, say) are none of the reader's concern.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    ArgumentVector arguments({parted.toolkit.front(), "-platform", "offscreen"});
    QGuiApplication app(arguments.argc(), arguments.argv());
    set_name_and_version();
    for (const ToolkitOption& option : kToolkitOptions) {
        if (option.help == nullptr) continue;
        line.parser.addOption(
            QCommandLineOption(QString::fromLatin1(option.name), QString::fromLatin1(option.help),
                               option.value ? QString::fromLatin1(option.value) : QString()));
    }
    line.parser.process(parted.own);  // prints and ends here
    std::exit(0);
}

}  // namespace

ArgumentVector::ArgumentVector(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string& word : words_) pointers_.push_back(word.data());
    argc_ = static_cast<int>(pointers_.size());
    pointers_.push_back(nullptr);
}

MeterCommandLine::MeterCommandLine(int argc, char** argv) {
    const PartedCommandLine parted = part(argc, argv);
    CommandLine line;
    // The applications made here have the program's name alone: none of the toolkit's options
    // is theirs to act on.
    ArgumentVector name_alone({parted.toolkit.front()});
    if (const QString why = command_line_error(parted, line); !why.isEmpty()) {
        QCoreApplication app(name_alone.argc(), name_alone.argv());
        line.usage_error(why);
    }
    if (line.parser.isSet("help-all")) show_help_with_toolkit_options(parted, line);
    if (line.parser.isSet(line.list_sources) || line.parser.isSet("help") ||
        line.parser.isSet("version")) {
        QCoreApplication app(name_alone.argc(), name_alone.argv());
        set_name_and_version();
        line.parser.process(parted.own);  // --help and --version print and end here
        list_sources_and_exit();
    }

    capture_.source = line.parser.value(line.source).toStdString();
    source_given_ = line.parser.isSet(line.source);
    capture_.buffers_per_fragment = *line.buffers_per_fragment();
    toolkit_ = std::make_unique<ArgumentVector>(parted.toolkit);
}

}  // namespace orvalis
