// SPDX-License-Identifier: GPL-3.0-or-later
#include "what_to_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalis {
namespace {

PulseSource source(const std::string& name, const std::string& monitor_of = {}) {
    PulseSource s;
    s.name = name;
    s.monitor_of = monitor_of;
    return s;
}

// A server with an input and one output, and the same server with no output.
ServerSources with_output() {
    ServerSources offered;
    offered.sources = {source("mic"), source("meter.monitor", "meter")};
    offered.default_source = "mic";
    offered.default_monitor = "meter.monitor";
    return offered;
}
ServerSources without_output() {
    ServerSources offered = with_output();
    offered.sources.pop_back();
    offered.default_monitor.clear();
    return offered;
}

std::string meanwhile(const std::string& shown) {
    return "the sound server has no source named " + shown +
           "; the meter meters the default input until it has";
}

constexpr auto typed = MissingSource::fail_open;
constexpr auto stored = MissingSource::meter_default_meanwhile;
constexpr bool running = true;

TEST(what_to_record, follows_the_choice_as_the_server_offers_it) {
    const ServerSources output = with_output();
    const ServerSources no_output = without_output();
    const ServerSources* no_answer_yet = nullptr;
    struct Case {
        const char* what;
        std::string source;
        MissingSource when_missing;
        bool running;
        const ServerSources* offered;
        std::string record;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"none named", "", typed, false, &output, "", ""},
        {"a source there", "mic", typed, false, &output, "mic", ""},
        {"the default input resolved", kDefaultSourceName, stored, false, &output, "mic", ""},
        {"the default output's monitor resolved", kDefaultMonitorName, stored, running, &output,
         "meter.monitor", ""},
        {"before the server's first answer, as it stands", "later.monitor", stored, false,
         no_answer_yet, "later.monitor", ""},
        {"a special name before the first answer, as it stands", kDefaultMonitorName, stored,
         running, no_answer_yet, kDefaultMonitorName, ""},
        {"a typed source not there is asked for, for the server's word", "later.monitor", typed,
         false, &output, "later.monitor", ""},
        {"a typed special name resolved to nothing is asked for too", kDefaultMonitorName, typed,
         false, &no_output, kDefaultMonitorName, ""},
        {"a stored source not there: the default input meanwhile", "later.monitor", stored, false,
         &output, "", meanwhile("\"later.monitor\"")},
        {"a typed source gone while running: the default input meanwhile", "later.monitor", typed,
         running, &output, "", meanwhile("\"later.monitor\"")},
        {"the default output's monitor with no output, stored", kDefaultMonitorName, stored, false,
         &no_output, "", meanwhile("\"@DEFAULT_MONITOR@\"")},
        {"another special name names no source", "@DEFAULT_SINK@", stored, false, &output, "",
         meanwhile("\"@DEFAULT_SINK@\"")},
        {"a name in @ that is neither default", "@", stored, running, &output, "",
         meanwhile("\"@\"")},
        {"the name escaped in the warning", "a\nb\x1b[2J", stored, false, &output, "",
         meanwhile("\"a\\nb\\x1b[2J\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordRequest request;
        request.source = c.source;
        request.when_missing = c.when_missing;
        request.running = c.running;
        request.offered = c.offered;
        const RecordDecision decision = what_to_record(request);
        EXPECT_EQ(decision.record, c.record);
        EXPECT_EQ(decision.warning, c.warning);
        EXPECT_FALSE(decision.fails);
    }
}

// Once the server has refused the name, the open fails naming it, whatever when_missing says,
// with the listed name it is likely a slip for and where the names are listed; a refusal of a
// stream that named no source is not about a name.
TEST(what_to_record, a_name_the_server_refuses_fails_the_open) {
    const ServerSources output = with_output();
    const ServerSources no_output = without_output();
    const std::string listing = "orvalis --list-sources lists them";
    struct Case {
        std::string source;
        MissingSource when_missing;
        const ServerSources* offered;
        NameAnswer answer;
        std::string server_reason;
        bool fails;
        std::string open_failure;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"no.such.source", typed, &output, NameAnswer::no_such_source, "", true,
         "The sound server has no source named \"no.such.source\". " + listing + ".",
         "the sound server has no source named \"no.such.source\"; " + listing},
        {"meter\tmonitor", typed, &output, NameAnswer::name_refused, "Invalid argument", true,
         "The sound server has no source named \"meter\\tmonitor\". Did you mean "
         "\"meter.monitor\"? " +
             listing + ".",
         "the sound server refuses the source name \"meter\\tmonitor\": Invalid argument; did "
         "you mean \"meter.monitor\"? " +
             listing},
        {"MIC", stored, &output, NameAnswer::no_such_source, "", true,
         "The sound server has no source named \"MIC\". Did you mean \"mic\"? " + listing + ".",
         "the sound server has no source named \"MIC\"; did you mean \"mic\"? " + listing},
        // Before the server's list there is nothing to guess from.
        {"MIC", typed, nullptr, NameAnswer::no_such_source, "", true,
         "The sound server has no source named \"MIC\". " + listing + ".",
         "the sound server has no source named \"MIC\"; " + listing},
        // No output: the default monitor names nothing, and is no guess for itself.
        {kDefaultMonitorName, typed, &no_output, NameAnswer::name_refused, "Invalid argument", true,
         "The sound server has no source named \"@DEFAULT_MONITOR@\". " + listing + ".",
         "the sound server refuses the source name \"@DEFAULT_MONITOR@\": Invalid argument; " +
             listing},
        {"", typed, &output, NameAnswer::no_such_source, "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        RecordRequest request;
        request.source = c.source;
        request.when_missing = c.when_missing;
        request.offered = c.offered;
        request.answer = c.answer;
        request.server_reason = c.server_reason;
        const RecordDecision decision = what_to_record(request);
        EXPECT_EQ(decision.fails, c.fails);
        EXPECT_EQ(decision.open_failure, c.open_failure);
        EXPECT_EQ(decision.warning, c.warning);
    }
}

// A long name is cut at a character's start, never inside one, with its length in bytes.
TEST(what_to_record, a_long_name_is_cut_between_characters) {
    EXPECT_EQ(quoted_name(std::string(160, 'a')), "\"" + std::string(160, 'a') + "\"");
    EXPECT_EQ(quoted_name(std::string(200, 'a')),
              "\"" + std::string(160, 'a') + "\u2026\" (200 bytes)");
    const std::string accented = std::string(159, 'a') + "\xc3\xa9" + std::string(50, 'b');
    EXPECT_EQ(quoted_name(accented), "\"" + std::string(159, 'a') + "\u2026\" (211 bytes)");
}

}  // namespace
}  // namespace orvalis
