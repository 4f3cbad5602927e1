#pragma once
// Fallible operations answer a value or the one text that reaches the page.
#include <expected>
#include <string>
#include <utility>

namespace kelmor {

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace kelmor
