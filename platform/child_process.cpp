#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/os.h"

extern char** environ;

namespace kelmor {

std::size_t chunk_length(std::string_view buffered) {
    if (const auto lf = buffered.find('\n'); lf != std::string_view::npos) return lf + 1;
    if (const auto cr = buffered.find('\r'); cr != std::string_view::npos) return cr + 1;
    return 0;
}

namespace {

constexpr std::size_t kReadBufferSize = 8192;

// Holds at most one event, so the readers wait while the consumer works on the last one.
// Every chunk is one hand-over between two threads; each side spins a few microseconds
// before it sleeps, so a busy engine's lines do not each pay for two thread wake-ups.
class EventChannel {
public:
    void send(ChildEvent event) {
        spin_while([&] { return full_.load(std::memory_order_acquire) && !gone_.load(std::memory_order_relaxed); });
        {
            std::unique_lock lock(mutex_);
            space_.wait(lock, [&] { return !slot_ || receiver_gone_; });
            if (receiver_gone_) return;
            slot_.emplace(std::move(event));
            full_.store(true, std::memory_order_release);
        }
        item_.notify_one();
    }

    // Called once, after the last send.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            ended_.store(true, std::memory_order_release);
        }
        item_.notify_all();
    }

    std::optional<ChildEvent> recv() {
        spin_while([&] { return !full_.load(std::memory_order_acquire) && !ended_.load(std::memory_order_relaxed); });
        std::optional<ChildEvent> event;
        {
            std::unique_lock lock(mutex_);
            item_.wait(lock, [&] { return slot_ || closed_; });
            if (!slot_) return std::nullopt;
            event.emplace(std::move(*slot_));
            slot_.reset();
            full_.store(false, std::memory_order_release);
        }
        space_.notify_one();
        return event;
    }

    // Nobody listens any more: later events are dropped, and the readers keep draining the
    // pipes so that the child never blocks on a full one.
    void drop_receiver() {
        {
            std::lock_guard lock(mutex_);
            receiver_gone_ = true;
            gone_.store(true, std::memory_order_relaxed);
            slot_.reset();
            full_.store(false, std::memory_order_release);
        }
        space_.notify_all();
    }

private:
    template <class Busy>
    static void spin_while(Busy busy) {
        for (int i = 0; i < 4000 && busy(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }

    std::mutex mutex_;
    std::condition_variable space_;
    std::condition_variable item_;
    std::optional<ChildEvent> slot_;
    bool closed_ = false;
    bool receiver_gone_ = false;
    // Mirrors of the state above for the spinning, read without the lock.
    std::atomic<bool> full_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> gone_{false};
};

// The process record, shared by the handle and the exit waiter. The waiter reaps the process
// under the lock, and kill signals only an unreaped one, so a kill can never reach another
// process that was given the same id later.
struct ProcessRecord {
    explicit ProcessRecord(pid_t p) : pid(p) {}
    const pid_t pid;
    std::mutex mutex;
    bool reaped = false;
};

struct ChildShared {
    EventChannel channel;
    std::mutex streams_mutex;
    std::condition_variable streams_done;
    int open_streams = 2;

    void stream_ended() {
        std::lock_guard lock(streams_mutex);
        --open_streams;
        streams_done.notify_all();
    }

    void wait_for_streams() {
        std::unique_lock lock(streams_mutex);
        streams_done.wait(lock, [&] { return open_streams == 0; });
    }
};

class ChannelReceiver : public ChildEventReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<ChildShared> shared) : shared_(std::move(shared)) {}
    ~ChannelReceiver() override { shared_->channel.drop_receiver(); }
    std::optional<ChildEvent> recv() override { return shared_->channel.recv(); }

private:
    std::shared_ptr<ChildShared> shared_;
};

class PosixChildHandle : public ChildHandle {
public:
    PosixChildHandle(int stdin_fd, std::shared_ptr<ProcessRecord> record)
        : stdin_fd_(stdin_fd), record_(std::move(record)) {}
    ~PosixChildHandle() override { ::close(stdin_fd_); }

    Result<void> write_all(std::span<const char> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(stdin_fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            if (n == 0) return fail("failed to write whole buffer");
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    Result<void> kill() override {
        std::lock_guard lock(record_->mutex);
        if (record_->reaped) return {};
        if (::kill(record_->pid, SIGKILL) != 0) return fail(os_error_text(errno));
        return {};
    }

    int pid() const override { return static_cast<int>(record_->pid); }

private:
    const int stdin_fd_;
    std::shared_ptr<ProcessRecord> record_;
};

// Reads one output stream through an 8,192-byte buffer and sends it on in chunks: through
// the first line feed, else through the first carriage return, else all that is buffered,
// gathered until a terminator or the end of the stream arrives.
void read_stream(std::shared_ptr<ChildShared> shared, int fd, ChildEvent::Kind kind, std::size_t max_chunk) {
    std::array<char, kReadBufferSize> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string chunk;
    bool discarding = false;  // inside a line that outgrew max_chunk
    for (;;) {
        if (begin == end) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                shared->channel.send({ChildEvent::Kind::Error, os_error_text(errno), std::nullopt});
                break;
            }
            if (n == 0) break;
            begin = 0;
            end = static_cast<std::size_t>(n);
        }
        const std::string_view available(buffer.data() + begin, end - begin);
        const std::size_t through_terminator = chunk_length(available);
        const std::size_t take = through_terminator != 0 ? through_terminator : available.size();
        if (!discarding) {
            if (chunk.size() + take > max_chunk) {
                discarding = true;
                std::string().swap(chunk);
            } else {
                chunk.append(available.substr(0, take));
            }
        }
        begin += take;
        if (through_terminator != 0) {
            if (discarding) {
                discarding = false;
            } else {
                shared->channel.send({kind, std::move(chunk), std::nullopt});
                chunk.clear();
            }
        }
    }
    if (!discarding && !chunk.empty()) shared->channel.send({kind, std::move(chunk), std::nullopt});
    ::close(fd);
    shared->stream_ended();
}

// Waits for the process to end without reaping it, reaps it under the record's lock, and
// sends the termination once both streams have ended; then the channel closes.
void wait_for_exit(std::shared_ptr<ChildShared> shared, std::shared_ptr<ProcessRecord> record) {
    std::optional<int> exit_code;
    siginfo_t info{};
    int rc;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(record->pid), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
    }
    const int wait_error = rc != 0 ? errno : 0;
    {
        std::lock_guard lock(record->mutex);
        if (wait_error == 0) {
            int status = 0;
            while (::waitpid(record->pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
        }
        // Also after a failed wait: the process is out of reach, so it must never be signalled.
        record->reaped = true;
    }
    if (wait_error != 0) shared->channel.send({ChildEvent::Kind::Error, os_error_text(wait_error), std::nullopt});
    shared->wait_for_streams();
    shared->channel.send({ChildEvent::Kind::Terminated, {}, exit_code});
    shared->channel.close();
}

// A pipe whose two ends are close-on-exec and above the standard descriptors, so that the
// moves onto 0, 1 and 2 in the child never overwrite one another.
Result<std::array<int, 2>> make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
    for (int& fd : fds) {
        if (fd > STDERR_FILENO) continue;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int code = errno;
        ::close(fd);
        fd = moved;
        if (moved < 0) {
            for (int other : fds) {
                if (other >= 0) ::close(other);
            }
            return fail(os_error_text(code));
        }
    }
    return fds;
}

void close_all(std::initializer_list<std::array<int, 2>*> pipes) {
    for (auto* pipe : pipes) {
        for (int fd : *pipe) ::close(fd);
    }
}

}  // namespace

Result<StartedChild> start_child(const ChildCommand& command) {
    auto in = make_pipe();
    if (!in) return fail(in.error());
    auto out = make_pipe();
    if (!out) {
        close_all({&*in});
        return fail(out.error());
    }
    auto err = make_pipe();
    if (!err) {
        close_all({&*in, &*out});
        return fail(err.error());
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, (*in)[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, (*out)[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, (*err)[1], STDERR_FILENO);
    // Descriptors opened elsewhere without close-on-exec must not reach the engine either.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The launcher ignores SIGPIPE; the child gets the default back, and an empty mask.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        close_all({&*in, &*out, &*err});
        return fail(os_error_text(rc));
    }
    ::close((*in)[0]);
    ::close((*out)[1]);
    ::close((*err)[1]);

    auto shared = std::make_shared<ChildShared>();
    auto record = std::make_shared<ProcessRecord>(pid);
    const std::size_t max_chunk = command.max_chunk_length;
    std::thread(read_stream, shared, (*out)[0], ChildEvent::Kind::Stdout, max_chunk).detach();
    std::thread(read_stream, shared, (*err)[0], ChildEvent::Kind::Stderr, max_chunk).detach();
    std::thread(wait_for_exit, shared, record).detach();

    StartedChild started;
    started.events = std::make_unique<ChannelReceiver>(shared);
    started.handle = std::make_unique<PosixChildHandle>((*in)[1], std::move(record));
    return started;
}

}  // namespace kelmor
