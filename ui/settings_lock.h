// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings lock's state machine: what the dialog's lock row (the "LockSettings" box and the
// password box) does to the lock in the record, and the pair stored for it on OK. Plain code:
// the dialog hands over what its two controls hold and shows the state it gets back.
//
//   unlocked --box ticked--> locked
//   locked --box unticked, the stored password typed--> unlocked
//   locked --box unticked, anything else typed--> locked (the box is ticked again)
//
// `Settings::locked` follows at once; the stored "Locked" only when the dialog is confirmed.
#include <optional>
#include <string>
#include <string_view>

#include "settings.h"

namespace orvalis {

// Locked: the box ticked, the password box and its caption shown, the settings disabled.
// Unlocked: the box unticked, those two hidden, the settings enabled.
enum class LockState { unlocked, locked };

// What the lock row holds when its box changes or the dialog is confirmed.
struct LockRow {
    bool box_ticked = false;
    std::string_view typed;  // the password box's text
};

// On opening the dialog: locked settings open locked. Otherwise there is nothing to show anew:
// the box keeps what it held when the dialog last closed.
std::optional<LockState> lock_state_on_opening(const Settings& settings);

// The box changed, by the user's click or by the program. Ticked, it locks. Unticked, it unlocks
// only when `typed` is the stored password (password_matches: exact, case included; an empty
// stored password opens with an empty box); otherwise the lock holds and the dialog shows it,
// ticking the box again.
LockState lock_box_changed(Settings& settings, const LockRow& row);

// The lock's pair for the dialog's save: "password" and "Locked".
struct LockValues {
    std::string password;
    bool locked = false;
};

// On OK. The password is set once: a lock confirmed while none is stored takes the typed one,
// as its hash (an empty box leaves none set); a stored one is never replaced, only hashed when
// an older version kept it in the clear. `settings.password` becomes what is stored. Throws
// std::runtime_error when it cannot hash (out of memory), and then changes nothing.
LockValues lock_values_for_save(Settings& settings, const LockRow& row);

}  // namespace orvalis
