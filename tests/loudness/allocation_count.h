// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every allocation of the loudness tests' program, counted: measuring must make none.
#include <cstddef>

namespace orvalis::test_sound {

std::size_t allocations_so_far();

}  // namespace orvalis::test_sound
