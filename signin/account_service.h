#pragma once
// What every call to the account service shares: the address, a client per command, and how
// a reply is read (members count only with the expected type).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/result.h"
#include "app/settings.h"
#include "signin/signin_result.h"

namespace kelmor {

// The base setting immediately followed by the path (which may carry a query); nothing is
// added or encoded.
std::string account_service_url(const Settings& settings, std::string_view path);

// The longest reply read from the account service. Its replies are a token, a user's name and
// address, a code or a flag: a few kilobytes at the most. A service (or something posing as
// it) that sends more, or sends without end, gets "error decoding response body" instead of
// the launcher's memory.
inline constexpr std::size_t account_service_reply_limit = std::size_t{1} << 20;

// A new client for one command: the extra CA of the settings, no time-out, replies up to
// account_service_reply_limit.
Result<HttpClient> make_account_service_client(const Settings& settings);

// Sends the request and reads the whole reply as one JSON value; a transport or body failure
// gives the client's text.
Result<Json> post_and_read_reply(HttpClient& client, const std::string& url, const Json& body);
Result<Json> get_and_read_reply(HttpClient& client, const std::string& url);

// The whole of a one-request command's call: a client of its own, the POST to the path, the
// reply read as one JSON value.
Result<Json> post_to_account_service(const Settings& settings, std::string_view path, const Json& body);

// The member `key` of an object reply when it is a string; nullopt otherwise.
std::optional<std::string> string_member(const Json& reply, std::string_view key);

// The sign-in answer of a reply whose `jwt` is the given token: `email` and `name` from the
// reply's `user` object, "" where missing.
SignInResult sign_in_result_from(const Json& reply, std::string jwt);

// The reply's `error` string (unchanged, possibly empty), else the fallback.
std::string reply_error_or(const Json& reply, std::string_view fallback);

// The common reading of a sign-in reply: a `jwt` string is success; otherwise the failure
// text as reply_error_or gives it.
Result<SignInResult> sign_in_from_reply(const Json& reply, std::string_view fallback);

}  // namespace kelmor
