#pragma once
// The page's two update commands.
#include <optional>
#include <string>

#include "platform/app_handle.h"
#include "platform/result.h"

namespace kelmor {

// The newer published version's text, or nullopt when there is nothing to install.
Result<std::optional<std::string>> check_update(AppHandle& app);
// Downloads, checks and installs a newer launcher; after a successful swap the process ends
// and this does not return.
Result<void> install_update(const AppHandlePtr& app);

}  // namespace kelmor
