// swap_into_folder FOLDER: puts a running "launcher" file at FOLDER/kelmor-launcher, runs the
// real executable swap of a 1,000,000-byte new launcher into that folder (process id 4242; the
// start and the exit are only recorded) and prints one JSON object: the swap's error text (null
// on success) and every file of the folder with its size. Tests start it where its writes fail
// for real: on a small file system mounted in a mount namespace of its own, which only this
// process sees, or under a file-size limit.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/json.h"
#include "update/executable_swap.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: swap_into_folder FOLDER\n");
        return 2;
    }
    // Past a file-size limit a write fails (File too large) instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::filesystem::path folder = argv[1];
    const std::filesystem::path exe = folder / "kelmor-launcher";
    std::ofstream(exe, std::ios::binary) << "previous launcher";

    kelmor::SwapEnvironment env = kelmor::SwapEnvironment::of_this_process();
    env.current_exe = [&] { return kelmor::Result<std::filesystem::path>(exe); };
    env.pid = [] { return 4242; };
    env.start = [](const std::filesystem::path&) { return kelmor::Result<void>(); };
    env.exit_process = [](int) {};
    const auto swapped = kelmor::swap_executable(std::string(1'000'000, 'N'), env);

    kelmor::Json report = {{"error", nullptr}, {"files", kelmor::Json::object()}};
    if (!swapped) report["error"] = swapped.error().text;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        report["files"][entry.path().filename().string()] = entry.file_size();
    }
    std::printf("%s\n", kelmor::to_compact_json(report).c_str());
    return 0;
}
