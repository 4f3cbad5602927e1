#pragma once
// Signs test data with Debian's minisign tool and the committed test key pairs, so the
// verifier meets signatures made by the real tool.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace kelmor::testing {

inline std::filesystem::path minisign_key_file(const std::string& name) {
    return std::filesystem::path(KELMOR_TEST_DATA_DIR) / "minisign" / name;
}

// The base64 line of a committed public key ("update_test" or "other").
inline std::string minisign_public_key_line(const std::string& key = "update_test") {
    std::istringstream lines(read_file(minisign_key_file(key + ".pub")));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    return line;
}

struct SigningRequest {
    std::string key = "update_test";
    bool legacy = false;
    std::string trusted_comment = "timestamp:1700000000\tfile:kelmor-launcher.exe";
};

// The text of the minisign signature file for data.
inline std::string minisign_sign(const std::string& data, const SigningRequest& request = {}) {
    TempFolder folder("kelmor-update");
    const auto file = folder.path() / "data.bin";
    const auto signature = folder.path() / "data.bin.minisig";
    std::ofstream(file, std::ios::binary) << data;
    const std::string command = "minisign -S -s '" + minisign_key_file(request.key + ".key").string() + "' -m '" +
                                file.string() + "' -x '" + signature.string() + "' -t '" + request.trusted_comment +
                                "'" + (request.legacy ? " -l" : "") + " >/dev/null 2>&1 </dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign failed: " + command);
    return read_file(signature);
}

}  // namespace kelmor::testing
