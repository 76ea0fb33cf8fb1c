// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulse_sources.h"

#include <pulse/introspect.h>

#include <QDeadlineTimer>
#include <utility>

#include "application_watch.h"
#include "pulse_connection.h"
#include "qt_pulse_mainloop.h"

namespace orvalis {

namespace {

std::string text_of(const char* text, const char* missing = "") {
    return text != nullptr ? text : missing;
}

}  // namespace

const PulseSource* ServerSources::find(const std::string& name) const {
    const bool application = name.starts_with(kApplicationSourcePrefix);
    for (const PulseSource& s : sources) {
        if (application ? same_application(s.name, name) : s.name == name) return &s;
    }
    return nullptr;
}

SourceListing::SourceListing(pa_context* context,
                             std::function<void(std::optional<ServerSources>)> done)
    : done_(std::move(done)) {
    pending_ = 4;
    keep(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* self) {
            auto& listing = *static_cast<SourceListing*>(self);
            if (info != nullptr) {
                listing.answer_.default_source = text_of(info->default_source_name);
                listing.default_sink_ = text_of(info->default_sink_name);
            }
            listing.pending_ -= 1;
            listing.finish();
        },
        this));
    keep(pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* self) {
            auto& listing = *static_cast<SourceListing*>(self);
            if (listing.list_ended(eol)) return;
            PulseSource source;
            source.name = text_of(info->name);
            source.description = text_of(info->description);
            if (info->monitor_of_sink != PA_INVALID_INDEX) {
                source.monitor_of = text_of(info->monitor_of_sink_name, "?");
            }
            listing.answer_.sources.push_back(std::move(source));
        },
        this));
    keep(pa_context_get_sink_info_list(
        context,
        [](pa_context*, const pa_sink_info* info, int eol, void* self) {
            auto& listing = *static_cast<SourceListing*>(self);
            if (listing.list_ended(eol)) return;
            listing.sinks_[info->index] = {text_of(info->name, "?"), text_of(info->description),
                                           text_of(info->monitor_source_name)};
        },
        this));
    keep(pa_context_get_sink_input_info_list(
        context,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* self) {
            auto& listing = *static_cast<SourceListing*>(self);
            if (listing.list_ended(eol)) return;
            const auto name = application_name_of(info->proplist);
            if (!name) return;
            PulseSource application;
            application.name = std::string(kApplicationSourcePrefix) + *name;
            for (const auto& known : listing.applications_) {
                if (same_application(known.first.name, application.name)) {
                    return;  // one entry an application, for its oldest stream
                }
            }
            const char* media = pa_proplist_gets(info->proplist, PA_PROP_MEDIA_NAME);
            application.description = media != nullptr ? media : *name;
            listing.applications_.emplace_back(std::move(application), info->sink);
        },
        this));
    if (failed_) {
        // One request not even sent: no answer is coming for it.
        pending_ = -1;
        if (done_) done_(std::nullopt);
    }
}

SourceListing::~SourceListing() = default;

void SourceListing::keep(pa_operation* operation) {
    if (!operations_.keep(operation)) failed_ = true;
}

bool SourceListing::list_ended(int eol) {
    if (eol == 0) return false;
    failed_ = failed_ || eol < 0;
    pending_ -= 1;
    finish();
    return true;
}

void SourceListing::finish() {
    if (pending_ != 0) return;
    pending_ = -1;  // told once
    if (failed_) {
        done_(std::nullopt);
        return;
    }
    for (PulseSource& source : answer_.sources) {
        source.is_default = source.name == answer_.default_source;
    }
    for (const auto& [index, sink] : sinks_) {
        if (sink.name == default_sink_) answer_.default_monitor = sink.monitor;
    }
    for (auto& [application, sink] : applications_) {
        const auto found = sinks_.find(sink);
        application.plays_on = found != sinks_.end() ? found->second.name : "?";
        if (found != sinks_.end()) application.plays_on_description = found->second.description;
        answer_.sources.push_back(std::move(application));
    }
    done_(std::move(answer_));  // may destroy the listing: nothing of it is used after
}

std::optional<std::vector<PulseSource>> list_pulse_sources() {
    QtPulseMainloop loop;
    PulseConnection connection(loop.api());
    if (connection.context() == nullptr) return std::nullopt;
    const QDeadlineTimer deadline(kListingTime);  // for the connection and every answer
    if (!connection.connect(deadline)) return std::nullopt;
    bool answered = false;
    std::optional<ServerSources> answer;
    const SourceListing listing(connection.context(), [&](std::optional<ServerSources> a) {
        answered = true;
        answer = std::move(a);
    });
    run_until(deadline, [&] {
        return answered || pa_context_get_state(connection.context()) != PA_CONTEXT_READY;
    });
    if (!answer) return std::nullopt;
    return std::move(answer->sources);
}

}  // namespace orvalis
