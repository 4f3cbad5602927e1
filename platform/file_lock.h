#pragma once
// An exclusive lock on a file that one process holds at a time. The kernel gives it up when its
// holder ends, however it ends, so a killed holder leaves nothing behind to recover.
#include <chrono>
#include <functional>
#include <string>

#include "platform/result.h"

namespace kelmor {

class FileLock {
public:
    // Takes the lock on the file at `path`, made readable and writable by this user only when it
    // is missing. When another holds the lock, calls `on_wait` once and waits at most `wait` for
    // it. Fails when the file cannot be opened, is not this user's or the wait ends first. The
    // file's descriptor is not inherited by programs started later.
    static Result<FileLock> acquire(const std::string& path, std::chrono::milliseconds wait,
                                    const std::function<void()>& on_wait = {});

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kelmor
