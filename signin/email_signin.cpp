// The e-mail code request, the code verification and the password sign-in: one request each.
#include "signin/account_service.h"
#include "signin/signin_commands.h"

namespace kelmor {

Result<std::optional<std::string>> email_login_request(const Settings& settings, const std::string& email,
                                                       const std::optional<std::string>& locale,
                                                       const std::optional<std::string>& password) {
    auto client = make_account_service_client(settings);
    if (!client) return fail(client.error());
    Json body = Json::object();
    body["email"] = email;
    body["locale"] = locale.value_or("ko");
    body["client"] = "native";
    if (password && !password->empty()) body["password"] = *password;

    // The status decides here, so a body that breaks off after the head must not fail the call.
    auto response = client->post_json_head_first(account_service_url(settings, "/api/auth/email/request"), body);
    if (!response) return fail(response.error());
    const bool accepted = response->status >= 200 && response->status <= 299;
    // This call never fails because of the body: an unreadable one counts as null.
    const Json reply = response->json().value_or(Json());
    if (accepted) return string_member(reply, "pwClaim");
    return fail(reply_error_or(reply, "request_failed"));
}

Result<SignInResult> email_login_verify(const Settings& settings, const std::string& email, const std::string& code,
                                        const std::optional<std::string>& pw_claim) {
    Json body = Json::object();
    body["email"] = email;
    body["code"] = code;
    body["client"] = "mobile";
    if (pw_claim && !pw_claim->empty()) body["pwClaim"] = *pw_claim;

    auto reply = post_to_account_service(settings, "/api/auth/email/verify", body);
    if (!reply) return fail(reply.error());
    auto result = sign_in_from_reply(*reply, "verify_failed");
    if (result) {
        const auto set = reply->find("password_set");
        result->password_set = set != reply->end() && set->is_boolean() && set->get<bool>();
    }
    return result;
}

Result<SignInResult> password_login(const Settings& settings, const std::string& email, const std::string& password) {
    Json body = Json::object();
    body["email"] = email;
    body["password"] = password;
    body["client"] = "native";

    auto reply = post_to_account_service(settings, "/api/auth/password/login", body);
    if (!reply) return fail(reply.error());
    return sign_in_from_reply(*reply, "login_failed");
}

}  // namespace kelmor
