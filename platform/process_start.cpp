#include "platform/process_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

#include "platform/os.h"

extern char** environ;

namespace kelmor {
namespace {

// Through the system calls themselves: this C library's header declares the wrappers without
// C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_signal_through(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (UniqueFd& end : ends) {
        if (end.get() > STDERR_FILENO) continue;
        const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) return fail(os_error_text(errno));
        end.reset(moved);
    }
    return Pipe{std::move(ends[0]), std::move(ends[1])};
}

ProcessEnd StartedProcess::wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return end_.has_value(); });
    return *end_;
}

std::optional<ProcessEnd> StartedProcess::wait_for(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, time, [&] { return end_.has_value(); })) return std::nullopt;
    return end_;
}

// The reaping happens under the same lock, so a kill either comes before it (the process, or
// its zombie, still holds the id) or sees that the process is gone.
Result<void> StartedProcess::kill() {
    std::lock_guard lock(mutex_);
    if (end_) return {};
    const int rc = pidfd_ ? send_signal_through(pidfd_.get(), SIGKILL) : ::kill(pid_, SIGKILL);
    if (rc != 0 && errno != ESRCH) return fail(os_error_text(errno));
    return {};
}

namespace {

void run_dropping_throws(const std::function<void(const ProcessEnd&)>& then, const ProcessEnd& end) {
    try {
        then(end);
    } catch (...) {
    }
}

}  // namespace

void StartedProcess::when_ended(std::function<void(const ProcessEnd&)> then) {
    std::unique_lock lock(mutex_);
    if (!end_) {
        when_ended_.push_back(std::move(then));
        return;
    }
    const ProcessEnd end = *end_;
    lock.unlock();
    run_dropping_throws(then, end);
}

bool StartedProcess::try_reap() {
    std::unique_lock lock(mutex_);
    if (end_) return true;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == 0) return false;
    ProcessEnd end;
    if (done == pid_) {
        end.wait_status = status;
    } else {
        // Collected elsewhere (SIGCHLD ignored): the process is gone, its status lost.
        end.wait_error = errno;
    }
    end_ = end;
    ended_.notify_all();
    // Outside the lock, so that what they do may look at this process again.
    const auto then = std::move(when_ended_);
    when_ended_.clear();
    lock.unlock();
    for (const auto& run : then) run_dropping_throws(run, end);
    return true;
}

namespace {

// How often the reaper looks at a process it holds no pidfd for (pidfd_open came with Linux
// 5.3, and a seccomp filter may refuse it): that process's end is seen at most this late, and
// only while such a process runs does the reaper wake without a cause. A tenth of a second is
// sooner than anything that waits for an end needs it (the engine's exit event, a started
// program's status), and ten wake-ups a second cost an idle launcher nothing that shows.
constexpr std::chrono::milliseconds kNoPidfdCheckInterval{100};

// One thread for every started process: it sleeps in poll on the processes' descriptors and
// reaps each one as it ends; a process without a descriptor is looked at every
// kNoPidfdCheckInterval instead.
class Reaper {
public:
    // Created on the first start and never destroyed: started processes outlive every owner.
    static Reaper& instance() {
        static Reaper* reaper = new Reaper();
        return *reaper;
    }

    void watch(std::shared_ptr<StartedProcess> process) {
        {
            std::lock_guard lock(mutex_);
            added_.push_back(std::move(process));
        }
        if (wake_) {
            const std::uint64_t one = 1;
            (void)!::write(wake_.get(), &one, sizeof one);
        }
    }

private:
    Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        std::thread([this] {
            name_this_thread("process-reaper");
            loop();
        }).detach();
    }

    [[noreturn]] void loop() {
        std::vector<std::shared_ptr<StartedProcess>> watched;
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                for (auto& process : added_) watched.push_back(std::move(process));
                added_.clear();
            }
            std::erase_if(watched, [](const std::shared_ptr<StartedProcess>& process) { return process->try_reap(); });
            fds.clear();
            if (wake_) fds.push_back({wake_.get(), POLLIN, 0});
            bool unpollable = !wake_;
            for (const auto& process : watched) {
                if (process->pidfd() >= 0) fds.push_back({process->pidfd(), POLLIN, 0});
                else unpollable = true;
            }
            (void)::poll(fds.data(), fds.size(), unpollable ? static_cast<int>(kNoPidfdCheckInterval.count()) : -1);
            if (wake_ && (fds.front().revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                (void)!::read(wake_.get(), &count, sizeof count);
            }
        }
    }

    const UniqueFd wake_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<StartedProcess>> added_;
};

// Between the starts of a program that is still open for writing elsewhere: short against the
// time a forked child takes to reach its exec, so the start follows soon after it lets go.
constexpr std::chrono::milliseconds kBusyProgramPause{10};

// Frees the spawn settings however the start ends.
struct SpawnSettings {
    SpawnSettings() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

Result<std::shared_ptr<StartedProcess>> start_process(const ProcessStart& start) {
    Reaper* reaper = nullptr;
    try {
        reaper = &Reaper::instance();
    } catch (const std::system_error& error) {
        return fail("failed to spawn thread: " + os_error_text(error.code()));
    }

    SpawnSettings settings;
    int rc = 0;
    for (int target = 0; target < 3 && rc == 0; ++target) {
        const int source = start.standard_streams[static_cast<std::size_t>(target)];
        if (source >= 0) rc = ::posix_spawn_file_actions_adddup2(&settings.actions, source, target);
    }
    // After the moves: everything above the standard streams is closed in the child, whether
    // or not it was opened close-on-exec.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);

    // The launcher ignores SIGPIPE and its threads may block signals; the child starts clean.
    sigset_t every_signal;
    ::sigfillset(&every_signal);
    sigset_t no_signal;
    ::sigemptyset(&no_signal);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&settings.attributes, &every_signal);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&settings.attributes, &no_signal);
    if (rc == 0) rc = ::posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc != 0) return fail(os_error_text(rc));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(start.program.c_str()));
    for (const auto& arg : start.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const auto spawn = [&] {
        return start.search_path
                   ? ::posix_spawnp(&pid, start.program.c_str(), &settings.actions, &settings.attributes, argv.data(), environ)
                   : ::posix_spawn(&pid, start.program.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
    };
    const auto busy_until = std::chrono::steady_clock::now() + start.busy_program_bound;
    while ((rc = spawn()) == ETXTBSY && std::chrono::steady_clock::now() < busy_until) {
        std::this_thread::sleep_for(kBusyProgramPause);
    }
    if (rc != 0) return fail(os_error_text(rc));

    // Unreaped, the child keeps its id, so the descriptor names exactly this process.
    auto process = std::make_shared<StartedProcess>(pid, UniqueFd(open_pidfd(pid)));
    reaper->watch(process);
    return process;
}

}  // namespace kelmor
