// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings_lock.h"

#include "password.h"

namespace orvalis {

std::optional<LockState> lock_state_on_opening(const Settings& settings) {
    if (!settings.locked) return std::nullopt;
    return LockState::locked;
}

LockState lock_box_changed(Settings& settings, const LockRow& row) {
    if (row.box_ticked || !password_matches(settings.password, row.typed)) {
        settings.locked = true;
        return LockState::locked;
    }
    settings.locked = false;
    return LockState::unlocked;
}

LockValues lock_values_for_save(Settings& settings, const LockRow& row) {
    if (row.box_ticked && settings.password.empty()) {
        // The first lock with no password stored sets it; an empty box leaves none set.
        if (!row.typed.empty()) settings.password = hash_password(row.typed);
    } else if (!settings.password.empty() && !is_password_hash(settings.password)) {
        // A password kept in the clear by an older version is replaced by its hash.
        settings.password = hash_password(settings.password);
    }
    return {settings.password, row.box_ticked};
}

}  // namespace orvalis
