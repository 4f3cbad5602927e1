#pragma once
// A gate that a child process waits at: the child reads a line from a fifo (`read go < PATH`)
// and goes on only when the test opens the gate, so a test decides the moment instead of
// guessing it with a sleep.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kelmor::testing {

class FifoGate {
public:
    explicit FifoGate(const std::string& name)
        : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove(path_);
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string());
    }
    // An unopened gate is opened on the way out, so no child is left waiting.
    ~FifoGate() {
        open();
        std::filesystem::remove(path_);
    }
    FifoGate(const FifoGate&) = delete;
    FifoGate& operator=(const FifoGate&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Lets the waiting child go on. Opening for reading and writing never blocks, and the line
    // stays in the fifo for a child that has not opened it yet.
    void open() {
        if (opened_) return;
        opened_ = true;
        const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        (void)!::write(fd, "go\n", 3);
        ::close(fd);
    }

private:
    std::filesystem::path path_;
    bool opened_ = false;
};

}  // namespace kelmor::testing
