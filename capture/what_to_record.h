// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which source the device asks the server for, given what the user chose and what the server
// offers, and what the user is told when that is not what was chosen: plain data in, a decision
// out, no libpulse and no state, so every case is tested without a server. The device makes the
// streams; this only decides.
#include <string>
#include <string_view>

#include "source_choice.h"

namespace orvalis {

// What the server said of a record stream on the name asked for.
enum class NameAnswer {
    not_asked,       // nothing tried yet: the decision is what to ask for
    no_such_source,  // it has no source of that name (or recorded its default input for it)
    name_refused,    // it refuses the name itself as malformed
};

struct RecordRequest {
    // What the user chose: empty (the server's choice), a source's name, "@DEFAULT_SOURCE@",
    // "@DEFAULT_MONITOR@" or another name in "@". Never "app:NAME": an application is followed,
    // not recorded by name.
    std::string source;
    MissingSource when_missing = MissingSource::fail_open;
    // The device is open: a source that goes while it runs is metered meanwhile as the default
    // input, whatever `when_missing` says (that decides only the open).
    bool running = false;
    // What the server offers, as last heard; null before its first answer, when the choice is
    // asked for as it stands.
    const ServerSources* offered = nullptr;
    NameAnswer answer = NameAnswer::not_asked;
    std::string server_reason;  // the server's words, with name_refused
};

struct RecordDecision {
    // The name to ask the server for; empty for none (the default input, or wherever the user
    // last moved the stream: the server remembers that only for a stream that names no source).
    std::string record;
    // The open fails with bad_device, `open_failure` saying why.
    bool fails = false;
    std::string open_failure;  // one sentence for the user's box
    // One line for the user, to be told once a choice; empty when there is nothing to tell.
    std::string warning;
};

// The decision for `request`. A source the server lacks is still asked for when the open must
// fail for it: the server's answer tells an unknown name from a malformed one. Once the server
// has answered (`answer`), the open fails for a named source, its box and warning naming the
// listed source it is likely a slip for (see closest_name) and --list-sources; nothing is decided
// (neither fails nor a warning) for none named: the server's reason is then not about a name.
RecordDecision what_to_record(const RecordRequest& request);

// The source the server offers for `name`: a special default resolved, or the name itself;
// empty when there is none. A name in "@" other than the two defaults names no source.
std::string offered_as(const ServerSources& offered, const std::string& name);

// A name from outside quoted for one line: control characters escaped, and a long one cut (at a
// character's start) with its length in bytes given.
std::string quoted_name(std::string_view name);

// The line told when a switch while running fails: `name` empty for the default input.
std::string switch_failed_warning(const std::string& name);
// The line told when the application followed is not playing at the open.
std::string silent_application_warning(const std::string& application);

}  // namespace orvalis
