#pragma once
// The page's two update commands.
#include <chrono>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "platform/result.h"
#include "update/engine_control.h"
#include "update/executable_swap.h"
#include "update/installation_gate.h"
#include "update/manifest_fetch.h"
#include "update/update_download.h"

namespace kelmor {

// Deadlines and clock, shortened or fixed by tests.
struct UpdateCheckOptions {
    std::chrono::milliseconds manifest_timeout = manifest_request_timeout;
    WallClock clock;  // empty: the system clock
};

struct InstallOptions {
    UpdateCheckOptions check;
    std::chrono::milliseconds download_timeout = update_download_timeout;
    // Empty: this process's own; a before_start left empty releases the single-instance guard,
    // an after_failed_start left empty takes it back.
    std::optional<SwapEnvironment> swap;
};

// The newer published version's text, or nullopt when there is nothing to install.
Result<std::optional<std::string>> check_update(AppHandle& app);
Result<std::optional<std::string>> check_update(AppHandle& app, const UpdateCheckOptions& options);
// Downloads, checks and installs a newer launcher; after a successful swap the process ends
// and this does not return. The engine is stopped once the download is verified, just before
// the swap, and started again when the swap fails. The application's installation gate
// refuses a call at once, before any request, while another runs or after a swap that left
// the previous executable only under the old-copy name.
Result<void> install_update(const AppHandlePtr& app, EngineControl& engine);
Result<void> install_update(const AppHandlePtr& app, EngineControl& engine, const InstallOptions& options);

}  // namespace kelmor
