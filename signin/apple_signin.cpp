// Apple sign-in: the account service brokers it in the browser and hands the launcher a
// one-time token over the loopback redirect, which is exchanged for the session token.
#include "signin/account_service.h"
#include "signin/callback_listener.h"
#include "signin/signin_commands.h"

namespace kelmor {

namespace {
constexpr const char* kNoToken = "인증 정보를 받지 못했습니다.";

bool apple_configured(const Json& reply) {
    if (!reply.is_object()) return false;
    auto it = reply.find("configured");
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

void apple_login(const Settings& settings, Opener& opener, TaskRuntime& runtime, SignInAnswer answer,
                 std::chrono::milliseconds wait_bound) {
    auto made = make_account_service_client(settings);
    if (!made) return answer(fail(made.error()));
    // One client serves the check and the exchange after the wait.
    auto client = std::make_shared<HttpClient>(std::move(*made));

    auto availability = get_and_read_reply(*client, account_service_url(settings, "/api/auth/apple/start?check=1"));
    if (!availability) return answer(fail(availability.error()));
    if (!apple_configured(*availability)) return answer(fail("apple_not_configured"));

    auto listener = CallbackListener::start(&apple_callback_listener);
    if (!listener) return answer(fail(listener.error()));

    const std::string start_page = settings.account_service_base_url + "/api/auth/apple/start?mode=desktop&port=" +
                                   std::to_string(listener->port());
    // A browser that fails only after the opener has answered ends the wait below at once.
    if (auto opened = opener.open_watching(start_page, listener->opener_failure_reporter()); !opened) {
        return answer(fail(opened.error()));
    }

    await_callback_value(
        runtime, std::move(*listener), wait_bound, kNoToken,
        [client, exchange_url = account_service_url(settings, "/api/auth/apple/desktop/exchange")](
            std::string token) -> Result<SignInResult> {
            Json body = Json::object();
            body["ott"] = std::move(token);
            auto reply = post_and_read_reply(*client, exchange_url, body);
            if (!reply) return fail(reply.error());
            return sign_in_from_reply(*reply, "apple_login_failed");
        },
        std::move(answer));
}

}  // namespace kelmor
