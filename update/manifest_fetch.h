#pragma once
// The manifest request: a fresh GET of update_manifest_url with a cache-busting query.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/result.h"
#include "app/settings.h"
#include "update/update_manifest.h"

namespace kelmor {

inline constexpr std::chrono::milliseconds manifest_request_timeout = std::chrono::seconds(10);
// The longest manifest read. A manifest is seven short texts (addresses, digests, base64
// signatures of a few hundred bytes): a few kilobytes. A host that streams more would
// otherwise fill the launcher's memory for the whole time-out; it gets "error decoding
// response body" as soon as the bound is passed.
inline constexpr std::size_t manifest_body_limit = std::size_t{1} << 20;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// "{url}?t={whole seconds since the epoch, 0 before it}".
std::string manifest_request_url(const std::string& manifest_url, std::chrono::system_clock::time_point now);

// The status is not looked at: any body goes to read_update_manifest (as UTF-8 with
// replacement). One total deadline covers the whole exchange.
Result<UpdateManifest> fetch_manifest(const Settings& settings, std::chrono::milliseconds timeout = manifest_request_timeout,
                                      const WallClock& clock = {});

}  // namespace kelmor
