// SPDX-License-Identifier: GPL-3.0-or-later
#include "password.h"

#include <sodium.h>

#include <stdexcept>
#include <string>

namespace orvalis {
namespace {

// sodium_init may be called any number of times, from any thread; it only fails when the
// library cannot start at all.
void start_sodium() {
    if (sodium_init() < 0) throw std::runtime_error("The password library could not start.");
}

// libsodium wants a pointer even for an empty password.
const char* bytes_of(std::string_view s) { return s.empty() ? "" : s.data(); }

// What crypto_pwhash_str writes before the salt with the costs of hash_password: the version,
// the memory in KiB, the passes and one lane.
std::string our_cost_prefix() {
    return std::string(crypto_pwhash_STRPREFIX) +
           "v=19$m=" + std::to_string(crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024) +
           ",t=" + std::to_string(crypto_pwhash_OPSLIMIT_INTERACTIVE) + ",p=1$";
}

}  // namespace

std::string hash_password(std::string_view typed) {
    start_sodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, bytes_of(typed), typed.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("There was not enough memory to protect the password.");
    }
    return out;
}

bool is_password_hash(std::string_view stored) {
    if (!stored.starts_with(crypto_pwhash_STRPREFIX)) return false;
    start_sodium();
    const std::string text(stored);  // the library reads up to a terminating zero
    return crypto_pwhash_str_needs_rehash(text.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE) >= 0;
}

bool password_matches(std::string_view stored, std::string_view typed) {
    if (!is_password_hash(stored)) return stored == typed;
    if (!stored.starts_with(our_cost_prefix())) return false;
    const std::string text(stored);
    return crypto_pwhash_str_verify(text.c_str(), bytes_of(typed), typed.size()) == 0;
}

}  // namespace orvalis
