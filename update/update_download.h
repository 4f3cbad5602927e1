#pragma once
// The download of a new launcher with its size and SHA-256 checks.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kelmor {

inline constexpr std::size_t min_update_size = 1'000'000;
inline constexpr std::chrono::milliseconds update_download_timeout = std::chrono::seconds(300);
// The longest launcher download read. The launcher, the engine it carries included, is tens of
// megabytes; 256 MiB leaves it room to grow many times over, while a host that streams without
// end (or a Content-Length beyond it) fails with "error decoding response body" instead of
// holding gigabytes until the time-out. The download is held once in memory while it is
// checked, so this is also about the most memory an update takes.
inline constexpr std::size_t update_download_limit = std::size_t{256} << 20;
inline constexpr const char* kUpdateTooSmall = "다운로드 크기가 비정상적으로 작습니다.";
inline constexpr const char* kUpdateDigestMismatch = "sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.";

// The manifest's digest as it is compared: trimmed of Unicode white space, every leading
// "sha256:" removed, ASCII upper case lowered.
std::string normalize_expected_digest(std::string_view expected);

// The body must be at least min_update_size bytes (checked before hashing, so a short error
// page is refused cheaply) and its SHA-256 must equal the normalised expected digest. The
// HTTP status is not looked at.
Result<void> check_update_download(std::string_view body, std::string_view expected_sha256);

// GET url with no headers of our own and one total deadline; the body, checked.
Result<std::string> download_update(const std::string& url, std::string_view expected_sha256,
                                    const std::string& extra_ca_file,
                                    std::chrono::milliseconds timeout = update_download_timeout);

}  // namespace kelmor
