#include "update/update_commands.h"

#include "update/update_signature.h"
#include "update/versions.h"

namespace kelmor {

Result<std::optional<std::string>> check_update(AppHandle& app, const UpdateCheckOptions& options) {
    auto manifest = fetch_manifest(app.settings(), options.manifest_timeout, options.clock);
    if (!manifest) return fail(manifest.error());
    if (is_newer_version(manifest->version, app.settings().version) && manifest_asset(*manifest)) {
        return std::optional<std::string>(std::move(manifest->version));
    }
    return std::optional<std::string>();
}

Result<std::optional<std::string>> check_update(AppHandle& app) { return check_update(app, UpdateCheckOptions{}); }

Result<void> install_update(const AppHandlePtr& app, EngineControl& engine, const InstallOptions& options) {
    auto pass = app->installation_gate().enter();
    if (!pass) return fail(pass.error());

    const Settings& settings = app->settings();
    const auto manifest = fetch_manifest(settings, options.check.manifest_timeout, options.check.clock);
    if (!manifest) return fail(manifest.error());
    if (!is_newer_version(manifest->version, settings.version)) return {};
    const auto asset = manifest_asset(*manifest);
    if (!asset) return {};

    auto bytes = download_update(asset->url, asset->sha256, settings.extra_ca_file, options.download_timeout);
    if (!bytes) return fail(bytes.error());
    if (auto verified = verify_update_signature(std::as_bytes(std::span(bytes->data(), bytes->size())), asset->signature,
                                                settings.update_public_key);
        !verified) {
        return fail(verified.error());
    }

    engine.stop();

    SwapEnvironment swap = options.swap ? *options.swap : SwapEnvironment::of_this_process();
    if (!swap.before_start) {
        // The successor must not find this ending process as the running instance.
        swap.before_start = [app] { app->release_single_instance(); };
    }
    if (!swap.after_failed_start) {
        // No successor runs, so this launcher stays the one that a later launch reaches.
        swap.after_failed_start = [app] { app->reclaim_single_instance(); };
    }
    const auto swapped = swap_executable(std::move(*bytes), swap);
    if (swapped) return {};
    // Closed before the engine starts again, so that a start that throws (no thread or process
    // left to the user) cannot leave the gate open for a swap that would delete the kept copy.
    if (!swapped.error().previous_only_at.empty()) pass->close(swapped.error().previous_only_at);
    engine.start_again();
    return fail(swapped.error().text + " (엔진은 다시 띄웠습니다)");
}

Result<void> install_update(const AppHandlePtr& app, EngineControl& engine) {
    return install_update(app, engine, InstallOptions{});
}

}  // namespace kelmor
