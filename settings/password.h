// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings lock's password is kept as an Argon2id hash string, never as typed. A stored
// value that is not such a hash was written in the clear by an older version and is compared
// as it stands, so that its lock keeps working until the next save replaces it by its hash.
#include <string>
#include <string_view>

namespace orvalis {

// Argon2id with libsodium's interactive limits (64 MiB, about a tenth of a second): keep it
// off the per-buffer path. Throws std::runtime_error when it cannot hash (out of memory), so
// that no password is ever stored empty or in the clear by mistake.
std::string hash_password(std::string_view typed);

// A well-formed "$argon2id$..." string, whatever costs it names.
bool is_password_hash(std::string_view stored);

// A hash is verified only when it names the costs hash_password uses: a hash edited to other
// costs (gigabytes and seconds per attempt) matches nothing, so the file cannot make an unlock
// attempt expensive. Anything that is not a hash must equal `typed` exactly, case included, so
// an empty stored password matches only an empty box.
bool password_matches(std::string_view stored, std::string_view typed);

}  // namespace orvalis
