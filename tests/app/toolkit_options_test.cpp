// SPDX-License-Identifier: GPL-3.0-or-later
// The program's list of the toolkit's options against the installed Qt: the application that
// ./run makes takes each option listed off its command line, with one dash or two, and the word
// after it when the list gives it a value, and leaves the words after that alone.
#include "toolkit_options.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

namespace {

// The words of a command line that Qt leaves once it has made its application from them.
std::vector<std::string> left_by_qt(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    { QApplication app(argc, argv.data()); }
    return {argv.begin(), argv.begin() + argc};
}

TEST(toolkit_options, the_installed_qt_takes_each_one_listed_with_its_value_alone) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "no X display: run inside tests/env/desktop-session.sh";
    }
    // The X11 platform, as the meter runs on: it takes -geometry, -title and -icon only then.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
    // What Qt makes of the values (no plugin "x", no testability library) is not the question.
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // Values Qt takes without leaving the test's X server; any other word does for the rest.
    const std::map<std::string_view, std::string> values = {
        {"platform", "xcb"},         {"display", qgetenv("DISPLAY").toStdString()},
        {"style", "fusion"},         {"visual", "0"},
        {"qmljsdebugger", "port:0"},
    };
    for (const ToolkitOption& option : kToolkitOptions) {
        for (const char* dashes : {"-", "--"}) {
            std::vector<std::string> words = {"toolkit_options_test",
                                              dashes + std::string(option.name)};
            if (option.value != nullptr) {
                const auto given = values.find(option.name);
                words.push_back(given != values.end() ? given->second : "x");
            }
            words.emplace_back("--after");
            EXPECT_EQ(left_by_qt(words),
                      (std::vector<std::string>{"toolkit_options_test", "--after"}))
                << words[1] << (option.value != nullptr ? " " + words[2] : "");
        }
    }
    qInstallMessageHandler(before);
}

}  // namespace

}  // namespace orvalis
