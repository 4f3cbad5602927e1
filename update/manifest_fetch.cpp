/*
 * Builds an HTTP client with the caller's time-out, the settings' extra CA file and the manifest
 * body bound. It asks for the manifest under a clock-stamped address with no-cache headers and
 * hands the decoded body to read_update_manifest.
 */
#include "update/manifest_fetch.h"

#include "platform/http_client.h"
#include "platform/text.h"

namespace kelmor {

std::string manifest_request_url(const std::string& manifest_url, std::chrono::system_clock::time_point now) {
    // For example, 12.9 seconds after the epoch gives "?t=12".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // duration_cast truncates towards zero, so a time just before the epoch gives 0 as well.
    return manifest_url + "?t=" + std::to_string(seconds > 0 ? seconds : 0);
}

Result<UpdateManifest> fetch_manifest(const Settings& settings, std::chrono::milliseconds timeout, const WallClock& clock) {
    auto client = HttpClient::build(
        {.total_timeout = timeout, .extra_ca_file = settings.extra_ca_file, .max_body_size = manifest_body_limit});
    if (!client) return fail(client.error());
    // An empty clock falls back to the system clock.
    const auto now = clock ? clock() : std::chrono::system_clock::now();
    const auto response = client->get(manifest_request_url(settings.update_manifest_url, now),
                                      {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}});
    if (!response) return fail(response.error());
    return read_update_manifest(lossy_utf8(response->body));
}

}  // namespace kelmor
