#pragma once
// The update manifest record and its strict reader. The reader takes strict JSON only, and its
// error texts ("{message} at line {line} column {column}", the column being the byte position
// within its line of the last byte examined, 0 when none there) are fixed, because they reach
// the page as they are.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kelmor {

// Field order is part of the format: the element order of the array form and the numbering
// of manifest_key_index.
struct UpdateManifest {
    std::string version;
    std::optional<std::string> url;
    std::optional<std::string> sha256;
    std::optional<std::string> signature;
    std::optional<std::string> mac;
    std::optional<std::string> mac_sha256;
    std::optional<std::string> mac_signature;

    bool operator==(const UpdateManifest&) const = default;
};

inline constexpr int kManifestFieldCount = 7;
inline constexpr const char* manifest_type_text = "struct UpdateManifest";

// 0..6 for the JSON keys version, url, sha256, signature, mac, macSha256, macSignature (exact,
// case-sensitive); 7 for any other key.
int manifest_key_index(std::string_view key);

Result<UpdateManifest> read_update_manifest(std::string_view text);

}  // namespace kelmor
