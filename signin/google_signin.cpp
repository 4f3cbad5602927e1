/*
 * Runs the Google browser sign-in as an authorization-code flow with PKCE, built from a random
 * verifier and its S256 challenge. The browser is sent to an authorization address whose redirect
 * points at a loopback listener, and the code that comes back is exchanged at the account service.
 * google_login starts the listener and opens the browser at that address. It then hands the
 * listener to await_callback_value together with a job that posts the code with the verifier and
 * redirect URI. The helpers share no state, and google_failure_text turns an exchange reply
 * without a jwt into the failure text.
 */
#include "signin/google_signin.h"

#include <limits>

#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/percent.h"
#include "signin/account_service.h"
#include "signin/callback_listener.h"
#include "signin/signin_commands.h"

namespace kelmor {

namespace {
constexpr std::string_view kVerifierAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr const char* kNoCode = "인증 코드를 받지 못했습니다.";
constexpr const char* kGoogleFallback = "로그인 실패";
}  // namespace

std::string make_pkce_verifier() {
    std::string verifier;
    verifier.reserve(64);
    // Each of the 64 positions takes the alphabet character at the index that random_below returns
    // for the alphabet's 66-entry size.
    for (int i = 0; i < 64; ++i) verifier.push_back(kVerifierAlphabet[random_below(kVerifierAlphabet.size())]);
    return verifier;
}

std::string pkce_challenge(const std::string& verifier) {
    const Sha256Digest digest = sha256(verifier);
    // SHA-256 yields 32 bytes, and unpadded base64url of 32 bytes is 43 characters (256 bits at 6
    // bits per character, rounded up).
    return base64url_encode_unpadded(digest);
}

std::string loopback_redirect_uri(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

std::string google_authorization_address(const Settings& settings, const std::string& redirect_uri,
                                         const std::string& challenge) {
    // The redirect URI and the scope are percent-encoded because they hold ':', '/' and spaces.
    // The challenge goes in as it is, since base64url uses only URL-safe characters.
    return settings.google_authorization_endpoint + "?client_id=" + settings.google_client_id +
           "&redirect_uri=" + percent_encode_component(redirect_uri) + "&response_type=code&scope=" +
           percent_encode_component("openid email profile") + "&code_challenge=" + challenge +
           "&code_challenge_method=S256&access_type=offline&prompt=select_account";
}

std::int64_t google_status_of(const Json& reply) {
    if (!reply.is_object()) return 0;
    auto it = reply.find("google_status");
    if (it == reply.end()) return 0;
    // A signed JSON integer is returned as it is, and one stored as unsigned is kept only up to
    // the int64 maximum. So 400 gives 400 while 2^63 gives 0, as do floats, strings and a missing
    // member.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(value);
    }
    return 0;
}

std::string google_failure_text(const Json& reply) {
    const std::string msg = reply_error_or(reply, kGoogleFallback);
    const std::string ge = string_member(reply, "google_error").value_or("");
    const std::string gd = string_member(reply, "google_error_description").value_or("");
    const std::string gr = string_member(reply, "google_raw").value_or("");
    // Without google_error and google_raw, only the message is returned. With google_error
    // "invalid_grant", status 400 and no description or raw text, the result is "<message> [400]
    // invalid_grant: ", ending in a space.
    if (ge.empty() && gr.empty()) return msg;
    return msg + " [" + std::to_string(google_status_of(reply)) + "] " + ge + ":" + gd + " " + gr;
}

void google_login(const Settings& settings, Opener& opener, TaskRuntime& runtime, SignInAnswer answer,
                  std::chrono::milliseconds wait_bound) {
    std::string verifier = make_pkce_verifier();
    const std::string challenge = pkce_challenge(verifier);

    auto listener = CallbackListener::start(&google_callback_listener);
    // Failing to start the listener answers at once, before any browser is opened.
    if (!listener) return answer(fail(listener.error()));
    // The redirect URI carries the port the listener actually bound, so it can only be built after
    // start.
    std::string redirect_uri = loopback_redirect_uri(listener->port());

    // A browser that fails only after the opener has answered ends the wait below at once.
    if (auto opened = opener.open_watching(google_authorization_address(settings, redirect_uri, challenge),
                                           listener->opener_failure_reporter());
        !opened) {
        return answer(fail(opened.error()));
    }

    // The job runs later from a runtime task, after google_login has returned. It therefore owns
    // copies of settings, the verifier and the redirect URI rather than referring to locals.
    await_callback_value(
        runtime, std::move(*listener), wait_bound, kNoCode,
        [settings, verifier = std::move(verifier), redirect_uri = std::move(redirect_uri)](std::string code)
            -> Result<SignInResult> {
            // The client is made only now (inside the call below): a browser step that fails
            // needs none.
            Json body = Json::object();
            body["client_id"] = settings.google_client_id;
            body["code"] = std::move(code);
            body["code_verifier"] = verifier;
            body["redirect_uri"] = redirect_uri;
            auto reply = post_to_account_service(settings, "/api/auth/google/desktop", body);
            if (!reply) return fail(reply.error());
            // A reply with a jwt string is a success, and any other reply becomes the failure text
            // built from its google_* members.
            if (auto jwt = string_member(*reply, "jwt")) return sign_in_result_from(*reply, std::move(*jwt));
            return fail(google_failure_text(*reply));
        },
        std::move(answer));
}

}  // namespace kelmor
