// SPDX-License-Identifier: GPL-3.0-or-later
// The settings lock's state machine by itself: what a change of the box does in each state, and
// what is stored for the lock on OK.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "password.h"
#include "settings.h"
#include "settings_lock.h"

namespace orvalis {

// For the failures' messages.
void PrintTo(LockState state, std::ostream* out) {
    *out << (state == LockState::locked ? "locked" : "unlocked");
}

namespace {

// One hash for every case: each takes a tenth of a second.
const std::string& sesame_hash() {
    static const std::string hash = hash_password("Sesame 42");
    return hash;
}

TEST(settings_lock_state, opens_locked_only_when_the_settings_are_locked) {
    Settings s;
    s.locked = true;
    EXPECT_EQ(lock_state_on_opening(s), LockState::locked);
    s.locked = false;
    EXPECT_EQ(lock_state_on_opening(s), std::nullopt) << "the box keeps what it held";
}

TEST(settings_lock_state, a_tick_locks_and_an_untick_unlocks_only_with_the_stored_password) {
    struct Case {
        const char* what;
        std::string stored;  // the record's password
        bool locked_before;
        LockRow row;
        LockState after;
    };
    const std::vector<Case> cases = {
        {"ticked", "", false, {.box_ticked = true, .typed = ""}, LockState::locked},
        {"ticked with a password set", sesame_hash(), false, {true, "x"}, LockState::locked},
        {"ticked again while locked", sesame_hash(), true, {true, "Sesame 42"}, LockState::locked},
        {"the right password", sesame_hash(), true, {false, "Sesame 42"}, LockState::unlocked},
        {"another case", sesame_hash(), true, {false, "sesame 42"}, LockState::locked},
        {"a space more", sesame_hash(), true, {false, "Sesame 42 "}, LockState::locked},
        {"an empty box", sesame_hash(), true, {false, ""}, LockState::locked},
        {"the hash itself", sesame_hash(), true, {false, sesame_hash()}, LockState::locked},
        {"no password set, an empty box", "", true, {false, ""}, LockState::unlocked},
        {"no password set, something typed", "", true, {false, "x"}, LockState::locked},
        {"an old clear one", "Tr0ub4dor", true, {false, "Tr0ub4dor"}, LockState::unlocked},
        {"an old clear one, wrong", "Tr0ub4dor", true, {false, "tr0ub4dor"}, LockState::locked},
    };
    for (const Case& c : cases) {
        Settings s;
        s.password = c.stored;
        s.locked = c.locked_before;
        EXPECT_EQ(lock_box_changed(s, c.row), c.after) << c.what;
        EXPECT_EQ(s.locked, c.after == LockState::locked) << c.what << ": the record follows";
        EXPECT_EQ(s.password, c.stored) << c.what << ": a change of the box stores nothing";
    }
}

TEST(settings_lock_state, ok_sets_the_password_once_and_only_ever_as_a_hash) {
    struct Case {
        const char* what;
        std::string stored;
        LockRow row;
        const char* opened_by;  // what the password stored then matches; null: none is set
        bool kept;              // the stored password as it was
    };
    const std::vector<Case> cases = {
        {"the first lock", "", {.box_ticked = true, .typed = "Sesame 42"}, "Sesame 42", false},
        {"the first lock, an empty box", "", {true, ""}, nullptr, true},
        {"not locked, something typed", "", {false, "Sesame 42"}, nullptr, true},
        {"locked again, another typed", sesame_hash(), {true, "another"}, "Sesame 42", true},
        {"unlocked", sesame_hash(), {false, ""}, "Sesame 42", true},
        {"an old clear one, locked", "Tr0ub4dor", {true, "another"}, "Tr0ub4dor", false},
        {"an old clear one, unlocked", "Tr0ub4dor", {false, ""}, "Tr0ub4dor", false},
    };
    for (const Case& c : cases) {
        Settings s;
        s.password = c.stored;
        s.locked = c.row.box_ticked;
        const LockValues values = lock_values_for_save(s, c.row);
        EXPECT_EQ(values.locked, c.row.box_ticked) << c.what;
        EXPECT_EQ(values.password, s.password) << c.what << ": the record holds what is stored";
        EXPECT_EQ(values.password == c.stored, c.kept) << c.what;
        if (c.opened_by == nullptr) {
            EXPECT_EQ(values.password, "") << c.what;
            continue;
        }
        EXPECT_TRUE(is_password_hash(values.password)) << c.what << ": " << values.password;
        EXPECT_TRUE(password_matches(values.password, c.opened_by)) << c.what;
    }
}

}  // namespace
}  // namespace orvalis
