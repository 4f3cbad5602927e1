#pragma once
// The five sign-in commands of the page.
#include <chrono>
#include <optional>
#include <string>

#include "platform/opener.h"
#include "platform/result.h"
#include "app/settings.h"
#include "platform/task_runtime.h"
#include "signin/signin_result.h"

namespace kelmor {

Result<std::optional<std::string>> email_login_request(const Settings& settings, const std::string& email,
                                                       const std::optional<std::string>& locale,
                                                       const std::optional<std::string>& password);
Result<SignInResult> email_login_verify(const Settings& settings, const std::string& email, const std::string& code,
                                        const std::optional<std::string>& pw_claim);
Result<SignInResult> password_login(const Settings& settings, const std::string& email, const std::string& password);
// The browser sign-ins wait at most wait_bound for the browser's redirect (tests shorten it).
// They answer through `answer`, exactly once: at once when they fail before the wait, else
// from the task that the end of the wait starts. The calling task does not wait for the
// browser; it returns as soon as the wait has begun.
void google_login(const Settings& settings, Opener& opener, TaskRuntime& runtime, SignInAnswer answer,
                  std::chrono::milliseconds wait_bound = std::chrono::seconds(300));
void apple_login(const Settings& settings, Opener& opener, TaskRuntime& runtime, SignInAnswer answer,
                 std::chrono::milliseconds wait_bound = std::chrono::seconds(300));

}  // namespace kelmor
