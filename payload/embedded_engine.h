#pragma once
// The engine program embedded into this executable at build time.
#include <cstddef>
#include <span>

namespace kelmor {

// Points into the executable's read-only data; valid for the life of the process.
std::span<const std::byte> embedded_engine_bytes();

}  // namespace kelmor
