#pragma once
// Reads a command's arguments out of the page's call by their keys, with the window shell's
// own rejection texts.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json.h"
#include "platform/result.h"

namespace kelmor {

class CommandArguments {
public:
    // `args` is the call's parsed JSON, or the raw text when the page did not send JSON.
    CommandArguments(std::string_view command, const std::variant<Json, std::string>& args);

    // A JSON string, possibly empty. Absent or any other type (null included) is rejected.
    Result<std::string> required_string(std::string_view key) const;
    // Absent or null give none; a JSON string gives its text; any other type is rejected.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;

private:
    // The value under key (nullptr when absent), or the rejection when the arguments are not
    // an object at all.
    Result<const Json*> find(std::string_view key) const;
    std::unexpected<std::string> reject(std::string_view key, std::string_view reason) const;

    std::string_view command_;
    const std::variant<Json, std::string>& args_;
};

// The rejection for a command whose shared state is not registered.
std::string state_not_managed_text(std::string_view command);

}  // namespace kelmor
