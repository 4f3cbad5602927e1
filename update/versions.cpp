/*
 * Turns version texts into lists of numbers, compares them part by part, and picks the download
 * triple out of a manifest. Unreadable pieces become 0 instead of errors, so a malformed version
 * never fails; it only compares low.
 */
#include "update/versions.h"

#include <algorithm>
#include <charconv>

#include "platform/text.h"

namespace kelmor {
namespace {

std::uint64_t version_piece_value(std::string_view piece) {
    // E.g. "3rc1", or the empty piece in "1..2", gives 0.
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A value above 2^64-1, such as twenty nines, makes from_chars report out of range and gives
    // 0.
    if (ec != std::errc() || end != piece.data() + piece.size()) return 0;  // too large
    return value;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
    std::string_view rest = trim_unicode_white_space(text);
    while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    std::vector<std::uint64_t> parts;
    for (;;) {
        const auto cut = rest.find_first_of(".-+");
        parts.push_back(version_piece_value(rest.substr(0, cut)));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return parts;
}

bool is_newer_version(std::string_view a, std::string_view b) {
    const auto pa = parse_version(a);
    const auto pb = parse_version(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = i < pa.size() ? pa[i] : 0;
        const std::uint64_t y = i < pb.size() ? pb[i] : 0;
        // E.g. "1.2.10" against "1.2.9" is decided by 10 > 9. "1.2" against "1.2.0" ties, so the
        // result is false.
        if (x != y) return x > y;
    }
    return false;
}

std::optional<UpdateAsset> manifest_asset(const UpdateManifest& manifest) {
    // The mac fields are not read here.
    if (!manifest.url || !manifest.sha256 || !manifest.signature) return std::nullopt;
    return UpdateAsset{*manifest.url, *manifest.sha256, *manifest.signature};
}

}  // namespace kelmor
