/*
 * Gives each sign-in command a body that fails at once with a text naming the command. No command
 * reads its arguments or contacts any service.
 */
#include "signin/signin_commands.h"

namespace kelmor {
namespace {
// Joins the fixed prefix and the given name into one failure text, so not_yet("password_login")
// fails with the prefix followed by password_login.
std::unexpected<std::string> not_yet(const char* name) {
    return fail(std::string("아직 지원하지 않는 명령입니다: ") + name);
}
}  // namespace

// Interim bodies until the account-service calls land.
Result<std::optional<std::string>> email_login_request(const Settings&, const std::string&,
                                                       const std::optional<std::string>&,
                                                       const std::optional<std::string>&) {
    return not_yet("email_login_request");
}
Result<SignInResult> email_login_verify(const Settings&, const std::string&, const std::string&,
                                        const std::optional<std::string>&) {
    return not_yet("email_login_verify");
}
Result<SignInResult> password_login(const Settings&, const std::string&, const std::string&) {
    return not_yet("password_login");
}
Result<SignInResult> google_login(const Settings&, Opener&, TaskRuntime&) { return not_yet("google_login"); }
Result<SignInResult> apple_login(const Settings&, Opener&, TaskRuntime&) { return not_yet("apple_login"); }

}  // namespace kelmor
