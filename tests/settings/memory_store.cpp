// SPDX-License-Identifier: GPL-3.0-or-later
#include "memory_store.h"

#include <algorithm>
#include <utility>

#include "ascii_text.h"

namespace orvalis {
namespace {

// Works on the stored values and on the working copy, const or not.
template <class Values>
auto* find(Values& values, std::string_view name) {
    // The first name that matches wins. The pointer goes into the vector, so it holds only until
    // the next push_back, and it is const when Values is.
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const auto& v) { return ascii_iequals(v.name, name); });
    return it == values.end() ? nullptr : &*it;
}

}  // namespace

void MemoryStore::put(Values& values, std::string_view name,
                      std::variant<std::string, std::uint32_t> data) {
    // A value already there keeps its place and its first spelling; only the data changes, even to
    // the other type. Putting "CAL" over a stored "cal" leaves "cal", which is what spelling()
    // then gives.
    if (auto* v = find(values, name)) {
        v->data = std::move(data);
    } else {
        values.push_back({std::string(name), std::move(data)});
    }
}

StoreStatus MemoryStore::open_key() {
    calls_.push_back("open");
    // The exchange empties the failure as it reports it, so just one open fails. The key is then
    // neither made nor opened.
    if (open_failure_) return StoreStatus::failure(*std::exchange(open_failure_, std::nullopt));
    has_key_ = true;
    open_ = true;
    // A copy, not a move: stored_ must stay whole in case the close fails.
    working_ = stored_;
    return StoreStatus::success();
}

std::optional<std::string> MemoryStore::read_string(std::string_view name) {
    calls_.push_back("read " + std::string(name));
    // The call is logged even when the key is not open, but then nothing is found. A value of the
    // other type reads as absent too.
    const Value* v = open_ ? find(working_, name) : nullptr;
    if (v == nullptr || !std::holds_alternative<std::string>(v->data)) return std::nullopt;
    return std::get<std::string>(v->data);
}

std::optional<std::uint32_t> MemoryStore::read_dword(std::string_view name) {
    calls_.push_back("read " + std::string(name));
    const Value* v = open_ ? find(working_, name) : nullptr;
    if (v == nullptr || !std::holds_alternative<std::uint32_t>(v->data)) return std::nullopt;
    return std::get<std::uint32_t>(v->data);
}

void MemoryStore::write_string(std::string_view name, std::string_view value) {
    calls_.push_back("write " + std::string(name));
    // Without an open key the write is logged and dropped.
    if (open_) put(working_, name, std::string(value));
}

void MemoryStore::write_dword(std::string_view name, std::uint32_t value) {
    calls_.push_back("write " + std::string(name));
    if (open_) put(working_, name, value);
}

StoreStatus MemoryStore::close_key(Readers readers) {
    calls_.push_back(readers == Readers::owner_alone ? "close for the owner alone" : "close");
    // Cleared before the failure is looked at, so a failed close ends the session too, and the
    // next open_key copies stored_ over the writes left in working_.
    const bool was_open = std::exchange(open_, false);
    if (close_failure_) return StoreStatus::failure(*std::exchange(close_failure_, std::nullopt));
    // Without this check a close with no open before it would replace the stored values with an
    // empty list.
    if (was_open) stored_ = std::move(working_);
    working_.clear();
    return StoreStatus::success();
}

void MemoryStore::set_string(std::string_view name, std::string_view value) {
    has_key_ = true;
    // Goes past working_ and the log. Set while the key is open, it would be lost at the next good
    // close.
    put(stored_, name, std::string(value));
}

void MemoryStore::set_dword(std::string_view name, std::uint32_t value) {
    has_key_ = true;
    put(stored_, name, value);
}

std::optional<std::string> MemoryStore::string_value(std::string_view name) const {
    // Looks at stored_, so writes of a session still open do not show.
    const auto* v = find(stored_, name);
    if (v == nullptr || !std::holds_alternative<std::string>(v->data)) return std::nullopt;
    return std::get<std::string>(v->data);
}

std::optional<std::uint32_t> MemoryStore::dword_value(std::string_view name) const {
    const auto* v = find(stored_, name);
    if (v == nullptr || !std::holds_alternative<std::uint32_t>(v->data)) return std::nullopt;
    return std::get<std::uint32_t>(v->data);
}

std::optional<std::string> MemoryStore::spelling(std::string_view name) const {
    const auto* v = find(stored_, name);
    return v == nullptr ? std::nullopt : std::optional<std::string>(v->name);
}

}  // namespace orvalis
