/*
 * Reads named arguments out of a page call that holds either parsed JSON or raw text. find locates
 * a key's value, or rejects arguments that are not an object. required_string and optional_string
 * build on find and pass its rejection on unchanged. Every rejection text is built by reject from
 * the key, the command and the reason. The object keeps only a view of the command name and a
 * reference to the arguments, so it must not outlive either.
 */
#include "shell/command_arguments.h"

namespace kelmor {

CommandArguments::CommandArguments(std::string_view command, const std::variant<Json, std::string>& args)
    : command_(command), args_(args) {}

std::unexpected<std::string> CommandArguments::reject(std::string_view key, std::string_view reason) const {
    std::string text = "invalid argument ";
    text += key;
    text += " for command ";
    text += command_;
    text += ": ";
    text += reason;
    return fail(std::move(text));
}

// Raw text and any JSON that is not an object (an array or a number, say) are rejected for every
// key. Null arguments instead give nullptr for every key.
Result<const Json*> CommandArguments::find(std::string_view key) const {
    if (std::holds_alternative<std::string>(args_)) {
        return reject(key, "the arguments arrived as raw text, not as a JSON object");
    }
    const Json& object = std::get<Json>(args_);
    // A call without arguments reads like an empty object: every key is missing.
    if (object.is_null()) return nullptr;
    if (!object.is_object()) {
        return reject(key, std::string("invalid type: ") + object.type_name() + ", expected an object of arguments");
    }
    const auto found = object.find(key);
    if (found == object.end()) return nullptr;
    return &*found;
}

Result<std::string> CommandArguments::required_string(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(std::move(value.error()));
    // Here absent is an error, where optional_string treats it as none. A key present with JSON
    // null passes this check and is then rejected by the type check below.
    if (*value == nullptr) return reject(key, "missing required key " + std::string(key));
    if (!(*value)->is_string()) {
        return reject(key, std::string("invalid type: ") + (*value)->type_name() + ", expected a string");
    }
    return (*value)->get<std::string>();
}

Result<std::optional<std::string>> CommandArguments::optional_string(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(std::move(value.error()));
    // Absent and explicit null give the same empty optional. An empty JSON string still gives a
    // value, the empty text.
    if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>();
    if (!(*value)->is_string()) {
        return reject(key, std::string("invalid type: ") + (*value)->type_name() + ", expected a string or null");
    }
    return std::optional<std::string>((*value)->get<std::string>());
}

std::string state_not_managed_text(std::string_view command) {
    return "state not managed for key state of command " + std::string(command) +
           ": the application registers no such state";
}

}  // namespace kelmor
