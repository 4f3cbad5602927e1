#pragma once
// The minisign check of a downloaded launcher against the trusted update key.
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace kelmor {

inline constexpr const char* kSignatureRefused = "서명 검증 실패 — 진위 확인 불가로 설치를 거부합니다.";

// signature: the manifest's value, base64 of a whole minisign signature file.
// public_key_line: the trusted key (Settings::update_public_key), the base64 line of a
// minisign public key. Legacy signatures are refused. No side effects.
Result<void> verify_update_signature(std::span<const std::byte> data, std::string_view signature,
                                     std::string_view public_key_line);

}  // namespace kelmor
