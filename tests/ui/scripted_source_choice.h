// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture device's source switch for tests: it keeps what it was told to record from and
// offers the sources a test sets, telling of each change as the device does.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "source_choice.h"

namespace orvalis::testing {

class ScriptedSourceChoice final : public SourceChoice {
  public:
    struct Call {
        std::string source;
        MissingSource when_missing;
        friend bool operator==(const Call&, const Call&) = default;
    };

    void record_from(const std::string& source, MissingSource when_missing) override {
        calls.push_back({source, when_missing});
    }
    std::string recorded_source() const override { return recorded; }
    const ServerSources& offered() const override { return offered_; }
    void on_offered_changed(std::function<void()> changed) override {
        changed_ = std::move(changed);
    }

    // What the server offers from now on, told as a change.
    void offer(ServerSources sources) {
        offered_ = std::move(sources);
        if (changed_) changed_();
    }

    std::vector<Call> calls;
    std::string recorded;  // what recorded_source() gives

  private:
    ServerSources offered_;
    std::function<void()> changed_;
};

}  // namespace orvalis::testing
