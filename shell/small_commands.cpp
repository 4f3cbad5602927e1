/*
 * Thin helpers around the Opener. They pass a folder path or a built sign-up address to it, read
 * the version from the app's settings, and choose the sign-up page language from a fixed list.
 */
#include "shell/small_commands.h"

#include <array>

namespace kelmor {

std::string app_version(const AppHandle& app) { return app.settings().version; }

Result<void> open_folder(Opener& opener, const std::string& path) { return open_external(opener, path); }

std::string_view signup_locale(const std::optional<std::string>& locale) {
    // Matching is exact and case-sensitive, so "EN" or "zh-TW" becomes "ko". The returned view
    // points into this static array, so it outlives the caller's string.
    static constexpr std::array<std::string_view, 9> kAccepted = {"ko", "en",    "ja",   "vi",   "th",
                                                                  "id", "ms", "zh-tw", "zh-cn"};
    if (locale) {
        for (std::string_view accepted : kAccepted) {
            if (*locale == accepted) return accepted;
        }
    }
    return "ko";
}

Result<void> open_signup(const Settings& settings, Opener& opener, const std::optional<std::string>& locale) {
    // For base B and locale "ja" the address is B followed by "/ja/login?mode=signup". A slash at
    // the end of B is kept, so B's own form decides the joint.
    std::string address = settings.account_service_base_url;
    address += '/';
    address += signup_locale(locale);
    address += "/login?mode=signup";
    return open_external(opener, address);
}

Result<void> open_external(Opener& opener, const std::string& url_or_path) { return opener.open(url_or_path); }

}  // namespace kelmor
