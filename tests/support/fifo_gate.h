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
        // Held open for the gate's life: a fifo that nobody holds drops what was written into
        // it, and a child that comes to the gate after it was opened would wait for good.
        // Opening for reading and writing never blocks.
        held_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (held_ < 0) throw std::runtime_error("open " + path_.string());
    }
    // An unopened gate is opened on the way out, so no child is left waiting.
    ~FifoGate() {
        open();
        ::close(held_);
        std::filesystem::remove(path_);
    }
    FifoGate(const FifoGate&) = delete;
    FifoGate& operator=(const FifoGate&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Lets the waiting child go on; the line stays in the fifo for a child that has not come to
    // the gate yet.
    void open() {
        if (opened_) return;
        opened_ = true;
        (void)!::write(held_, "go\n", 3);
    }

private:
    std::filesystem::path path_;
    int held_ = -1;
    bool opened_ = false;
};

}  // namespace kelmor::testing
