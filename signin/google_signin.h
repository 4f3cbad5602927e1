#pragma once
// The pieces of the Google sign-in (authorization code with PKCE S256 through the browser and
// a loopback redirect) that are worth naming and testing on their own.
#include <cstdint>
#include <string>

#include "platform/json.h"
#include "app/settings.h"

namespace kelmor {

// 64 characters drawn uniformly from the 66 unreserved characters.
std::string make_pkce_verifier();
// base64url without padding of the SHA-256 of the verifier: 43 characters.
std::string pkce_challenge(const std::string& verifier);

std::string loopback_redirect_uri(int port);
std::string google_authorization_address(const Settings& settings, const std::string& redirect_uri,
                                         const std::string& challenge);

// `google_status` when written as an integer that fits a signed 64-bit value, else 0.
std::int64_t google_status_of(const Json& reply);
// The failure text of an exchange reply without a `jwt` string.
std::string google_failure_text(const Json& reply);

}  // namespace kelmor
