#pragma once
// Commands that need nothing but the launcher itself and the system's default handler.
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/settings.h"
#include "platform/opener.h"
#include "platform/result.h"

namespace kelmor {

// The launcher's package version, without a prefix ("1.3.7").
std::string app_version(const AppHandle& app);

// Hands the path unchanged to the default handler (the file manager for a folder).
Result<void> open_folder(Opener& opener, const std::string& path);

// One of the nine page languages as given, byte for byte; anything else (or none) is "ko".
std::string_view signup_locale(const std::optional<std::string>& locale);

// Opens "{account service}/{locale}/login?mode=signup" in the user's browser.
Result<void> open_signup(const Settings& settings, Opener& opener, const std::optional<std::string>& locale);

// Hands a URL or path to the default handler; a failure is the opening facility's own text.
Result<void> open_external(Opener& opener, const std::string& url_or_path);

}  // namespace kelmor
