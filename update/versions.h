#pragma once
// Version comparison and the Windows asset of a manifest, shared by check_update and
// install_update.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_manifest.h"

namespace kelmor {

// Trimmed of Unicode white space, leading lower-case v's removed, split at ".", "-" and "+";
// each piece is its decimal value when it is only ASCII digits and fits in 64 bits, else 0.
// Never empty.
std::vector<std::uint64_t> parse_version(std::string_view text);

// Whether a is newer than b: the first differing part decides, missing parts count 0.
bool is_newer_version(std::string_view a, std::string_view b);

struct UpdateAsset {
    std::string url;
    std::string sha256;
    std::string signature;
};

// The Windows triple when url, sha256 and signature are all present (empty texts count).
std::optional<UpdateAsset> manifest_asset(const UpdateManifest& manifest);

}  // namespace kelmor
