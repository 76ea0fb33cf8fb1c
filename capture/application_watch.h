// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Follows the playback stream of one application on the sound server: which sink input plays
// what the application whose application.name is the given name (any case) plays, and the
// monitor source of the output it plays on. Told again after every change of the server's sink
// inputs (a stream starting, ending, pausing, moving), so the record stream can attach to it.
#include <pulse/context.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

// The source name that means one application's sound: "app:" and its application.name.
inline constexpr std::string_view kApplicationSourcePrefix = "app:";

struct ApplicationStream {
    std::uint32_t sink_input = 0;
    std::string monitor_source;  // of the output the stream plays on
    friend bool operator==(const ApplicationStream&, const ApplicationStream&) = default;
};

class ApplicationWatch {
  public:
    // After each look at the server: the stream to meter, or nothing when the application
    // plays nothing (no stream, or only paused ones). `context` must be ready and outlive the
    // watch.
    using Found = std::function<void(const std::optional<ApplicationStream>&)>;
    ApplicationWatch(pa_context* context, std::string application, Found found);
    ~ApplicationWatch();
    ApplicationWatch(const ApplicationWatch&) = delete;
    ApplicationWatch& operator=(const ApplicationWatch&) = delete;

    // Looks again (after the first answer, also done on every sink-input event).
    void look();
    // The first look has been answered.
    bool answered() const { return answered_; }

  private:
    struct Candidate {
        std::uint32_t sink_input;
        std::uint32_t sink;
    };
    // The second step of a look: the monitor of the chosen stream's output.
    void choose();
    void finish(const std::optional<ApplicationStream>& stream);
    void keep(pa_operation* operation);

    pa_context* context_;
    std::string application_;
    Found found_;
    std::optional<ApplicationStream> current_;  // the last one told
    bool looking_ = false;                      // a look is under way
    bool look_again_ = false;                   // something changed while it was
    bool answered_ = false;
    std::vector<Candidate> candidates_;      // of the look under way
    ApplicationStream chosen_;               // of the look under way
    std::vector<pa_operation*> operations_;  // cancelled when the watch goes
};

// The application name a stream's properties give, when it has one.
std::optional<std::string> application_name_of(const pa_proplist* properties);

// Application names match without regard to case, Unicode letters included.
bool same_application(const std::string& a, const std::string& b);

}  // namespace orvalis
