#pragma once
// A whole file's bytes as a string.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelmor::testing {

// Empty when the file cannot be opened.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace kelmor::testing
