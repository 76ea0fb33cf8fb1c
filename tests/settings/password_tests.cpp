// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "password.h"

namespace orvalis {
namespace {

// Checks how a password is hashed, recognised and compared, with real Argon2id hashes and no
// store. A string from hash_password goes to is_password_hash, which decides by its form, and to
// password_matches, which takes the stored value first and the typed one second. Stored values
// that are no hash are compared as plain text, and hashes of foreign costs are recognised but
// refused. The tests share no state.
TEST(password, a_hash_verifies_only_the_password_it_was_made_from) {
    const std::string hash = hash_password("Secret 1");
    EXPECT_TRUE(hash.starts_with("$argon2id$")) << hash;
    EXPECT_TRUE(is_password_hash(hash));
    EXPECT_EQ(hash.find("Secret"), std::string::npos);
    EXPECT_TRUE(password_matches(hash, "Secret 1"));
    // Near misses: another case, a space too many, a part of the password, nothing at all, and the
    // start of the hash.
    for (const char* wrong : {"secret 1", "Secret 1 ", "Secret", "", "$argon2id$"}) {
        EXPECT_FALSE(password_matches(hash, wrong)) << wrong;
    }
    EXPECT_FALSE(password_matches(hash, hash)) << "the hash itself is no password";
    EXPECT_NE(hash_password("Secret 1"), hash) << "each hash has its own salt";
}

TEST(password, an_empty_password_hashes_like_any_other) {
    const std::string hash = hash_password("");
    EXPECT_TRUE(is_password_hash(hash));
    EXPECT_TRUE(password_matches(hash, ""));
    EXPECT_FALSE(password_matches(hash, " "));
}

TEST(password, a_stored_value_that_is_not_a_hash_is_compared_as_it_stands) {
    struct Case {
        const char* stored;
        const char* typed;
        bool matches;
    };
    // The last two begin like a hash but do not parse as one, so the prefix alone must not decide.
    const std::vector<Case> cases = {
        {"", "", true},
        {"", "x", false},
        {"Secret", "Secret", true},
        {"Secret", "secret", false},
        {"Secret", "Secret ", false},
        {"$argon2id$v=19$broken", "$argon2id$v=19$broken", true},
        {"$argon2id$v=19$broken", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(is_password_hash(c.stored)) << c.stored;
        EXPECT_EQ(password_matches(c.stored, c.typed), c.matches) << c.stored << " / " << c.typed;
    }
}

TEST(password, a_hash_of_costs_other_than_ours_matches_nothing) {
    // sodium_init gives 1 when the library was set up before, so only a negative result is a
    // failure.
    ASSERT_GE(sodium_init(), 0);
    // A true hash of "pw", made cheap here; a file may name any cost it likes.
    char foreign[crypto_pwhash_STRBYTES];
    // The 2 is the length of "pw"; the costs are 3 passes and 8 << 20 bytes, which is 8 MiB.
    ASSERT_EQ(crypto_pwhash_str(foreign, "pw", 2, 3, std::size_t{8} << 20), 0);
    EXPECT_TRUE(is_password_hash(foreign)) << "kept as a hash, not hashed again as a password";
    EXPECT_FALSE(password_matches(foreign, "pw"));
    EXPECT_FALSE(password_matches(foreign, foreign));

    // Ours edited to 4 GiB: refused before any of it is spent.
    std::string edited = hash_password("pw");
    // The cost is written in KiB: 65536 is 64 MiB and 4194304 is 4 GiB. The 8 characters replaced
    // include the comma.
    const std::size_t at = edited.find("m=65536,");
    ASSERT_NE(at, std::string::npos) << edited;
    edited.replace(at, 8, "m=4194304,");
    EXPECT_TRUE(is_password_hash(edited));
    EXPECT_FALSE(password_matches(edited, "pw"));
}

}  // namespace
}  // namespace orvalis
