#pragma once
// What a successful sign-in answers to the page.
#include <functional>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"

namespace kelmor {

struct SignInResult {
    std::string email;
    std::string jwt;
    std::string name;
    std::optional<bool> password_set;  // only email_login_verify answers passwordSet

    Json to_json() const {
        Json out = Json::object();
        out["email"] = email;
        out["jwt"] = jwt;
        out["name"] = name;
        if (password_set) out["passwordSet"] = *password_set;
        return out;
    }
};

// Where a browser sign-in delivers its outcome: called once, from a task of the runtime.
using SignInAnswer = std::function<void(Result<SignInResult>)>;

}  // namespace kelmor
