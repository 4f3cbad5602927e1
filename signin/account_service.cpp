/*
 * Shared plumbing for account-service calls. A URL is the base setting plus a path, and each
 * command builds its own HttpClient. Replies are parsed as one JSON value, and the sign-in helpers
 * pull typed members out of it, treating a member of the wrong type as absent. Failure text from
 * the client passes through unchanged.
 */
#include "signin/account_service.h"

namespace kelmor {

std::string account_service_url(const Settings& settings, std::string_view path) {
    std::string url = settings.account_service_base_url;
    url += path;
    return url;
}

Result<HttpClient> make_account_service_client(const Settings& settings) {
    return HttpClient::build({.extra_ca_file = settings.extra_ca_file, .max_body_size = account_service_reply_limit});
}

namespace {
Result<Json> read_reply(Result<HttpResponse> response) {
    // A transport error is returned as is. Only a response that arrived reaches json(), whose own
    // failure (an unparsable or oversized body) becomes the result.
    if (!response) return fail(response.error());
    return response->json();
}
}  // namespace

Result<Json> post_and_read_reply(HttpClient& client, const std::string& url, const Json& body) {
    return read_reply(client.post_json(url, body));
}

Result<Json> get_and_read_reply(HttpClient& client, const std::string& url) { return read_reply(client.get(url)); }

Result<Json> post_to_account_service(const Settings& settings, std::string_view path, const Json& body) {
    auto client = make_account_service_client(settings);
    if (!client) return fail(client.error());
    return post_and_read_reply(*client, account_service_url(settings, path), body);
}

std::optional<std::string> string_member(const Json& reply, std::string_view key) {
    // A non-object reply, a missing key and a non-string value all give nullopt, so callers cannot
    // tell them apart. For example, {"jwt": 5} reads as no token.
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

SignInResult sign_in_result_from(const Json& reply, std::string jwt) {
    SignInResult result;
    result.jwt = std::move(jwt);
    if (reply.is_object()) {
        auto user = reply.find("user");
        if (user != reply.end() && user->is_object()) {
            result.name = string_member(*user, "name").value_or("");
            result.email = string_member(*user, "email").value_or("");
        }
    }
    return result;
}

std::string reply_error_or(const Json& reply, std::string_view fallback) {
    return string_member(reply, "error").value_or(std::string(fallback));
}

Result<SignInResult> sign_in_from_reply(const Json& reply, std::string_view fallback) {
    // Success depends only on a string jwt. An "error" member next to it is ignored, and a jwt of
    // "" still counts as signed in because string_member returns it engaged.
    if (auto jwt = string_member(reply, "jwt")) return sign_in_result_from(reply, std::move(*jwt));
    return fail(reply_error_or(reply, fallback));
}

}  // namespace kelmor
