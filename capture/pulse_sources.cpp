// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulse_sources.h"

#include <pulse/context.h>
#include <pulse/introspect.h>

#include <QDeadlineTimer>
#include <cstdint>
#include <map>
#include <utility>

#include "application_watch.h"
#include "pulse_connection.h"
#include "qt_pulse_mainloop.h"

namespace orvalis {

namespace {

struct SourceQuery {
    std::vector<PulseSource> sources;
    std::string default_source;
    std::vector<std::pair<PulseSource, std::uint32_t>> applications;  // with their sink
    std::map<std::uint32_t, std::string> sink_names;                  // by index
    int pending = 0;                                                  // answers still to come
    bool failed = false;

    // In a list's callback: true, and one answer fewer to wait for, at the end of the list.
    bool ended(int eol) {
        if (eol == 0) return false;
        failed = failed || eol < 0;
        pending -= 1;
        return true;
    }
};

}  // namespace

std::optional<std::vector<PulseSource>> list_pulse_sources() {
    QtPulseMainloop loop;
    SourceQuery query;  // outlives the connection, whose answers fill it
    PulseConnection connection(loop.api());
    pa_context* context = connection.context();
    if (context == nullptr) return std::nullopt;
    const QDeadlineTimer deadline = setup_deadline();  // for the connection and every answer
    std::optional<std::vector<PulseSource>> result;
    if (connection.connect(deadline)) {
        query.pending = 4;
        unref(pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto& q = *static_cast<SourceQuery*>(data);
                if (info != nullptr && info->default_source_name != nullptr) {
                    q.default_source = info->default_source_name;
                }
                q.pending -= 1;
            },
            &query));
        unref(pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto& q = *static_cast<SourceQuery*>(data);
                if (q.ended(eol)) return;
                PulseSource source;
                source.name = info->name != nullptr ? info->name : "";
                source.description = info->description != nullptr ? info->description : "";
                if (info->monitor_of_sink != PA_INVALID_INDEX) {
                    source.monitor_of =
                        info->monitor_of_sink_name != nullptr ? info->monitor_of_sink_name : "?";
                }
                q.sources.push_back(std::move(source));
            },
            &query));
        unref(pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto& q = *static_cast<SourceQuery*>(data);
                if (q.ended(eol)) return;
                q.sink_names[info->index] = info->name != nullptr ? info->name : "?";
            },
            &query));
        unref(pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                auto& q = *static_cast<SourceQuery*>(data);
                if (q.ended(eol)) return;
                const auto name = application_name_of(info->proplist);
                if (!name) return;
                PulseSource application;
                application.name = std::string(kApplicationSourcePrefix) + *name;
                for (const auto& known : q.applications) {
                    if (same_application(known.first.name, application.name)) {
                        return;  // one entry an application, for its oldest stream
                    }
                }
                const char* media = pa_proplist_gets(info->proplist, PA_PROP_MEDIA_NAME);
                application.description = media != nullptr ? media : *name;
                q.applications.emplace_back(std::move(application), info->sink);
            },
            &query));
        run_until(deadline, [&] {
            return query.pending == 0 || pa_context_get_state(context) != PA_CONTEXT_READY;
        });
        if (query.pending == 0 && !query.failed) {
            for (PulseSource& source : query.sources) {
                source.is_default = source.name == query.default_source;
            }
            for (auto& [application, sink] : query.applications) {
                const auto name = query.sink_names.find(sink);
                application.plays_on = name != query.sink_names.end() ? name->second : "?";
                query.sources.push_back(std::move(application));
            }
            result = std::move(query.sources);
        }
    }
    return result;
}

}  // namespace orvalis
