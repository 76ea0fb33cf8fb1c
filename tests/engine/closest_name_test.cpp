// SPDX-License-Identifier: GPL-3.0-or-later
#include "closest_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvalis {
namespace {

// Sources as a server lists them: two monitors of similar outputs, a USB input.
const std::vector<NamedEntry> kSources = {
    {"meter.monitor", "Monitor of Null Output"},
    {"second.monitor", "Monitor of Second Output"},
    {"alsa_input.usb-0d8c_C-Media-00.analog-stereo", "USB Audio Device Analog Stereo"},
    {"@DEFAULT_SOURCE@", ""},
    {"@DEFAULT_MONITOR@", ""},
};

TEST(closest_name, a_slip_a_case_or_a_description_gives_the_name_and_a_stranger_gives_none) {
    struct Case {
        const char* typed;
        std::optional<std::string> meant;
    };
    const Case cases[] = {
        {"meter.monitr", "meter.monitor"},          // a letter left out
        {"metre.monitor", "meter.monitor"},         // two swapped: two edits
        {"Meter.Monitor", "meter.monitor"},         // case alone
        {"second.monitor.", "second.monitor"},      // one too many
        {"@DEFAULT_MONITOR", "@DEFAULT_MONITOR@"},  // the closing @ left out
        {"@default_source@", "@DEFAULT_SOURCE@"},
        // The description pasted from the list in place of the name.
        {"Monitor of Null Output", "meter.monitor"},
        {"usb audio device analog stereo", "alsa_input.usb-0d8c_C-Media-00.analog-stereo"},
        // The beginning of one name only.
        {"alsa_input.usb", "alsa_input.usb-0d8c_C-Media-00.analog-stereo"},
        {"SECOND", "second.monitor"},
        // Too far from every name: more edits than a third of its length.
        {"mixer.output", std::nullopt},
        {"xyz", std::nullopt},
        // The beginning of several names, or too short to say.
        {"@DEFAULT_", std::nullopt},
        {"me", std::nullopt},
        {"", std::nullopt},
        // A long text is no slip: not compared.
        {"meter."
         "monitorxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::optional<std::string_view> meant = closest_name(c.typed, kSources);
        EXPECT_EQ(meant ? std::optional<std::string>(*meant) : std::nullopt, c.meant);
    }
}

TEST(closest_name, the_nearest_of_two_near_names_wins_and_the_first_of_equals) {
    const std::vector<NamedEntry> near = {
        {"card1.monitor", ""}, {"card2.monitor", ""}, {"card12.monitor", ""}};
    EXPECT_EQ(closest_name("card12.monitr", near), "card12.monitor");
    EXPECT_EQ(closest_name("card3.monitor", near), "card1.monitor");
    EXPECT_EQ(closest_name("card2.monitor ", near), "card2.monitor");
    EXPECT_EQ(closest_name("card1.monitor", std::vector<NamedEntry>{}), std::nullopt);
}

}  // namespace
}  // namespace orvalis
