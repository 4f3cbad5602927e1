// The checks of a 40 MB download already in memory (size floor, SHA-256, minisign signature)
// beside the command-line tools on the same file: `sha256sum` plus `minisign -V`. The goal is
// at most half their sum. Prints its own figures; not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base64.h"
#include "platform/digest.h"
#include "tests/support/temp_folder.h"
#include "tests/update/minisign_signing.h"
#include "update/update_download.h"
#include "update/update_signature.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returns the fastest of the rounds in milliseconds; 1e300 is what zero rounds would return.
template <class F>
double best_of(int rounds, F&& f) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, milliseconds_since(start));
    }
    return best;
}

}  // namespace

int main() {
    using namespace kelmor;
    constexpr std::size_t kSize = 40'000'000;
    std::string bytes(kSize, '\0');
    // Every byte is derived from its own index, so the content is the same in each run without a
    // random generator.
    for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);

    testing::TempFolder folder;
    const auto file = folder.path() / "kelmor-launcher.exe";
    std::ofstream(file, std::ios::binary) << bytes;
    // The signature is written beside the payload with the .minisig suffix, which minisign -V
    // looks for by default next to the -m file.
    const std::string signature_file = testing::minisign_sign(bytes);
    std::ofstream(folder.path() / "kelmor-launcher.exe.minisig", std::ios::binary) << signature_file;
    // verify_update_signature is given the whole signature file base64-encoded.
    const std::string signature = base64_encode(
        std::span(reinterpret_cast<const unsigned char*>(signature_file.data()), signature_file.size()));
    const std::string digest = to_hex(sha256(bytes));
    const std::string key = testing::minisign_public_key_line();

    const double ours = best_of(5, [&] {
        // If either check fails the program aborts, so the time shown is always that of passing
        // checks.
        if (!check_update_download(bytes, digest)) std::abort();
        if (!verify_update_signature(std::as_bytes(std::span(bytes.data(), bytes.size())), signature, key)) std::abort();
    });
    const std::string sha_cmd = "sha256sum '" + file.string() + "' >/dev/null";
    // The paths and the key are wrapped in single quotes for the shell, and -P passes the public
    // key on the command line.
    const std::string verify_cmd = "minisign -V -q -P '" + key + "' -m '" + file.string() + "' >/dev/null";
    const double sha_tool = best_of(5, [&] {
        if (std::system(sha_cmd.c_str()) != 0) std::abort();
    });
    const double minisign_tool = best_of(5, [&] {
        if (std::system(verify_cmd.c_str()) != 0) std::abort();
    });
    const double tools = sha_tool + minisign_tool;
    std::printf("update checks of 40 MB in memory: %.1f ms (best of 5)\n", ours);
    std::printf("sha256sum %.1f ms + minisign -V %.1f ms = %.1f ms\n", sha_tool, minisign_tool, tools);
    // The goal is met when our time is at most half of the sha256sum and minisign times added
    // together.
    std::printf("ratio %.2f (goal <= 0.50): %s\n", ours / tools, ours <= tools / 2 ? "met" : "NOT met");
    return 0;
}
