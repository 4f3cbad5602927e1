#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os.h"

namespace kelmor {
namespace {

// The blocking wait for the lock, on a thread of its own so that the caller can stop waiting.
// A caller that gave up leaves the descriptor to the thread, which closes it (and so gives the
// lock up at once) when its wait ends.
struct Waiter {
    explicit Waiter(int descriptor) : fd(descriptor) {}
    const int fd;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int error = 0;
    bool abandoned = false;
};

void wait_for_lock(const std::shared_ptr<Waiter>& waiter) {
    name_this_thread("lock-waiter");
    int error = 0;
    while (::flock(waiter->fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
    }
    std::lock_guard guard(waiter->mutex);
    if (waiter->abandoned) {
        ::close(waiter->fd);
        return;
    }
    waiter->error = error;
    waiter->done = true;
    waiter->ended.notify_one();
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::string& path, std::chrono::milliseconds wait,
                                   const std::function<void()>& on_wait) {
    const auto failure = [&path](const std::string& why) { return fail("lock " + path + ": " + why); };
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return failure(os_error_text(errno));
    FileLock lock(fd);
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) return failure(os_error_text(errno));
    // Another user's file could be held by them for as long as they like.
    if (!S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid()) return failure("not a file of this user");
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK) return failure(os_error_text(errno));

    if (on_wait) on_wait();
    auto waiter = std::make_shared<Waiter>(fd);
    try {
        std::thread([waiter] { wait_for_lock(waiter); }).detach();
    } catch (const std::system_error& error) {
        return failure(error.what());
    }
    std::unique_lock guard(waiter->mutex);
    if (!waiter->ended.wait_for(guard, wait, [&] { return waiter->done; })) {
        waiter->abandoned = true;
        lock.fd_ = -1;
        return failure("still held after " + std::to_string(wait.count()) + " ms");
    }
    if (waiter->error != 0) return failure(os_error_text(waiter->error));
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Closing the only descriptor of the file's opening gives the lock up.
FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kelmor
