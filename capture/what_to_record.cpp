// SPDX-License-Identifier: GPL-3.0-or-later
#include "what_to_record.h"

#include <optional>
#include <vector>

#include "closest_name.h"
#include "terminal_text.h"

namespace orvalis {

namespace {

// The source the user probably meant by a name the server lacks, quoted: among those
// --list-sources prints (applications aside: any name opens as one) and the two defaults where
// they name a source; never the name itself. Nothing before the server's first answer.
std::optional<std::string> meant_source(const RecordRequest& request) {
    if (request.offered == nullptr) return std::nullopt;
    const ServerSources& known = *request.offered;
    std::vector<NamedEntry> entries;
    if (!known.default_source.empty()) entries.push_back({kDefaultSourceName, {}});
    if (!known.default_monitor.empty()) entries.push_back({kDefaultMonitorName, {}});
    for (const PulseSource& s : known.sources) {
        if (s.plays_on.empty()) entries.push_back({s.name, s.description});
    }
    const std::optional<std::string_view> meant = closest_name(request.source, entries);
    if (!meant || *meant == request.source) return std::nullopt;
    return quoted_name(*meant);
}

RecordDecision after_refusal(const RecordRequest& request) {
    if (request.source.empty()) return {};
    const std::string name = quoted_name(request.source);
    const std::optional<std::string> meant = meant_source(request);
    const std::string listing = "orvalis --list-sources lists them";
    RecordDecision decision;
    decision.fails = true;
    decision.open_failure = "The sound server has no source named " + name + ". " +
                            (meant ? "Did you mean " + *meant + "? " : "") + listing + ".";
    decision.warning =
        (request.answer == NameAnswer::no_such_source
             ? "the sound server has no source named " + name
             : "the sound server refuses the source name " + name + ": " + request.server_reason) +
        "; " + (meant ? "did you mean " + *meant + "? " : "") + listing;
    return decision;
}

}  // namespace

RecordDecision what_to_record(const RecordRequest& request) {
    if (request.answer != NameAnswer::not_asked) return after_refusal(request);
    RecordDecision decision;
    const std::string& choice = request.source;
    if (choice.empty() || request.offered == nullptr) {
        decision.record = choice;
        return decision;
    }
    decision.record = offered_as(*request.offered, choice);
    if (!decision.record.empty()) return decision;
    if (request.when_missing == MissingSource::fail_open && !request.running) {
        decision.record = choice;
        return decision;
    }
    decision.warning = "the sound server has no source named " + quoted_name(choice) +
                       "; the meter meters the default input until it has";
    return decision;
}

std::string offered_as(const ServerSources& offered, const std::string& name) {
    if (name == kDefaultMonitorName) return offered.default_monitor;
    if (name == kDefaultSourceName) return offered.default_source;
    return offered.find(name) != nullptr ? name : std::string();
}

std::string quoted_name(std::string_view name) {
    constexpr std::size_t kShown = 160;
    if (name.size() <= kShown) return '"' + terminal_text(name) + '"';
    std::size_t cut = kShown;
    while (cut > kShown - 3 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return '"' + terminal_text(name.substr(0, cut)) + "\u2026\" (" + std::to_string(name.size()) +
           " bytes)";
}

std::string switch_failed_warning(const std::string& name) {
    return "the sound server would not record from " +
           (name.empty() ? std::string("the default input") : quoted_name(name)) +
           "; the meter goes on with what it meters";
}

std::string silent_application_warning(const std::string& application) {
    return "no application named " + quoted_name(application) +
           " is playing; the meter shows silence until it plays";
}

}  // namespace orvalis
