#pragma once
// Signs test data with Debian's minisign tool and the committed test key pairs, so the
// verifier meets signatures made by the real tool.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kelmor::testing {

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::filesystem::path minisign_key_file(const std::string& name) {
    return std::filesystem::path(KELMOR_TEST_DATA_DIR) / "minisign" / name;
}

// The base64 line of a committed public key ("update_test" or "other").
inline std::string minisign_public_key_line(const std::string& key = "update_test") {
    std::istringstream lines(read_text_file(minisign_key_file(key + ".pub")));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    return line;
}

// A fresh folder under the system's temporary folder, removed by the destructor.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelmor-update-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct SigningRequest {
    std::string key = "update_test";
    bool legacy = false;
    std::string trusted_comment = "timestamp:1700000000\tfile:kelmor-launcher.exe";
};

// The text of the minisign signature file for data.
inline std::string minisign_sign(const std::string& data, const SigningRequest& request = {}) {
    TempFolder folder;
    const auto file = folder.path() / "data.bin";
    const auto signature = folder.path() / "data.bin.minisig";
    std::ofstream(file, std::ios::binary) << data;
    const std::string command = "minisign -S -s '" + minisign_key_file(request.key + ".key").string() + "' -m '" +
                                file.string() + "' -x '" + signature.string() + "' -t '" + request.trusted_comment +
                                "'" + (request.legacy ? " -l" : "") + " >/dev/null 2>&1 </dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign failed: " + command);
    return read_text_file(signature);
}

}  // namespace kelmor::testing
