// SPDX-License-Identifier: GPL-3.0-or-later
#include "source_watch.h"

#include <pulse/subscribe.h>

#include <utility>

namespace orvalis {

SourceWatch::SourceWatch() : connection_(loop_.api()) {}

SourceWatch::~SourceWatch() {
    if (connection_.context() != nullptr) {
        pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
    }
    listing_.reset();  // cancelled before the connection goes
    finished_.reset();
}

bool SourceWatch::start(const QDeadlineTimer& deadline) {
    if (!connection_.connect(deadline)) return false;
    pa_context* context = connection_.context();
    pa_context_set_subscribe_callback(
        context,
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
            static_cast<SourceWatch*>(self)->list();
        },
        this);
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
        PA_SUBSCRIPTION_MASK_SERVER);
    unref(pa_context_subscribe(context, mask, nullptr, nullptr));
    list();
    run_until(deadline,
              [&] { return answered_ || pa_context_get_state(context) != PA_CONTEXT_READY; });
    return answered_;
}

void SourceWatch::list() {
    if (listing_under_way_) {
        list_again_ = true;
        return;
    }
    listing_under_way_ = true;
    finished_ = std::move(listing_);
    listing_ = std::make_unique<SourceListing>(
        connection_.context(),
        [this](std::optional<ServerSources> answer) { take_answer(std::move(answer)); });
}

void SourceWatch::take_answer(std::optional<ServerSources> answer) {
    listing_under_way_ = false;
    const bool changed = answer && (!answered_ || *answer != sources_);
    if (answer) {
        answered_ = true;
        sources_ = std::move(*answer);
    }
    if (list_again_) {
        list_again_ = false;
        list();
    }
    if (changed && changed_) changed_();
}

}  // namespace orvalis
