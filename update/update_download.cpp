/*
 * Downloads a new launcher into memory and accepts it only when it is large enough and its SHA-256
 * matches the manifest's digest. download_update builds a client with the caller's deadline and
 * the body cap, then passes the body to check_update_download.
 */
#include "update/update_download.h"

#include "platform/digest.h"
#include "platform/http_client.h"
#include "platform/text.h"

namespace kelmor {

std::string normalize_expected_digest(std::string_view expected) {
    constexpr std::string_view prefix = "sha256:";
    std::string_view rest = trim_unicode_white_space(expected);
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    return ascii_lowercase(rest);
}

Result<void> check_update_download(std::string_view body, std::string_view expected_sha256) {
    if (body.size() < min_update_size) return fail(kUpdateTooSmall);
    // The hex of the computed hash is compared as text with the normalised digest.
    if (to_hex(sha256(body)) != normalize_expected_digest(expected_sha256)) return fail(kUpdateDigestMismatch);
    return {};
}

Result<std::string> download_update(const std::string& url, std::string_view expected_sha256,
                                    const std::string& extra_ca_file, std::chrono::milliseconds timeout) {
    auto client =
        HttpClient::build({.total_timeout = timeout, .extra_ca_file = extra_ca_file, .max_body_size = update_download_limit});
    if (!client) return fail(client.error());
    auto response = client->get(url);
    if (!response) return fail(response.error());
    if (auto checked = check_update_download(response->body, expected_sha256); !checked) return fail(checked.error());
    return std::move(response->body);
}

}  // namespace kelmor
