// SPDX-License-Identifier: GPL-3.0-or-later
#include "application_watch.h"

#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

#include <QString>
#include <algorithm>
#include <utility>

namespace orvalis {

std::optional<std::string> application_name_of(const pa_proplist* properties) {
    const char* name = pa_proplist_gets(properties, PA_PROP_APPLICATION_NAME);
    if (name == nullptr || *name == '\0') return std::nullopt;
    return std::string(name);
}

bool same_application(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

ApplicationWatch::ApplicationWatch(pa_context* context, std::string application, Found found)
    : context_(context), application_(std::move(application)), found_(std::move(found)) {
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
            static_cast<ApplicationWatch*>(self)->look();
        },
        this);
    keep(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    look();
}

ApplicationWatch::~ApplicationWatch() {
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    for (pa_operation* operation : operations_) {
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            pa_operation_cancel(operation);  // its callback would find the watch gone
        }
        pa_operation_unref(operation);
    }
}

void ApplicationWatch::keep(pa_operation* operation) {
    if (operation == nullptr) return;
    std::erase_if(operations_, [](pa_operation* done) {
        if (pa_operation_get_state(done) == PA_OPERATION_RUNNING) return false;
        pa_operation_unref(done);
        return true;
    });
    operations_.push_back(operation);
}

void ApplicationWatch::look() {
    if (looking_) {
        look_again_ = true;
        return;
    }
    looking_ = true;
    candidates_.clear();
    pa_operation* operation = pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* self) {
            auto* watch = static_cast<ApplicationWatch*>(self);
            if (eol == 0) {
                const auto name = application_name_of(info->proplist);
                // A paused stream sends nothing: it counts as not playing.
                if (name && info->corked == 0 && same_application(*name, watch->application_)) {
                    watch->candidates_.push_back({info->index, info->sink});
                }
                return;
            }
            if (eol < 0) watch->candidates_.clear();
            watch->choose();
        },
        this);
    if (operation == nullptr) {
        finish(std::nullopt);
        return;
    }
    keep(operation);
}

void ApplicationWatch::choose() {
    if (candidates_.empty()) {
        finish(std::nullopt);
        return;
    }
    // Stay with the stream already metered while it plays; otherwise the oldest.
    auto chosen = candidates_.begin();
    if (current_) {
        const auto same = std::find_if(candidates_.begin(), candidates_.end(), [&](auto& c) {
            return c.sink_input == current_->sink_input;
        });
        if (same != candidates_.end()) chosen = same;
    }
    chosen_ = ApplicationStream{chosen->sink_input, {}};
    pa_operation* operation = pa_context_get_sink_info_by_index(
        context_, chosen->sink,
        [](pa_context*, const pa_sink_info* info, int eol, void* self) {
            auto* watch = static_cast<ApplicationWatch*>(self);
            if (eol == 0) {
                if (info->monitor_source_name != nullptr) {
                    watch->chosen_.monitor_source = info->monitor_source_name;
                }
                return;
            }
            // No monitor: the output went away meanwhile, and its event comes next.
            if (watch->chosen_.monitor_source.empty()) {
                watch->finish(std::nullopt);
            } else {
                watch->finish(watch->chosen_);
            }
        },
        this);
    if (operation == nullptr) {
        finish(std::nullopt);
        return;
    }
    keep(operation);
}

void ApplicationWatch::finish(const std::optional<ApplicationStream>& stream) {
    looking_ = false;
    answered_ = true;
    current_ = stream;
    found_(stream);
    if (look_again_) {
        look_again_ = false;
        look();
    }
}

}  // namespace orvalis
