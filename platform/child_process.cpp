#include "platform/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/os.h"
#include "platform/process_start.h"

namespace kelmor {

std::size_t chunk_length(std::string_view buffered) {
    if (const auto lf = buffered.find('\n'); lf != std::string_view::npos) return lf + 1;
    if (const auto cr = buffered.find('\r'); cr != std::string_view::npos) return cr + 1;
    return 0;
}

namespace {

constexpr std::size_t kReadBufferSize = 8192;

// How many pause instructions one side spins before it sleeps: on the order of 100 us (75 us
// on an AMD EPYC; a pause lasts from about 10 to about 150 cycles, by processor). That is
// longer than the other side takes to hand over the next line of an engine that writes
// without pause, so a flood seldom sleeps (the engine benchmark forwarded 285k lines/s with
// the spin, 35k without), and short enough that a quiet engine's reader and consumer are
// asleep a moment after its last line.
constexpr int kSpinRounds = 4000;

// Holds at most one event, so the readers wait while the consumer works on the last one.
// Every chunk is one hand-over between two threads; each side spins a moment (kSpinRounds)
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
        for (int i = 0; i < kSpinRounds && busy(); ++i) {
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
    // The writing end is non-blocking so that a child that stops reading cannot hold a
    // writer past its deadline; it is the launcher's own end, the child's is unaffected.
    PosixChildHandle(UniqueFd stdin_fd, std::shared_ptr<StartedProcess> process)
        : stdin_fd_(std::move(stdin_fd)), process_(std::move(process)) {
        ::fcntl(stdin_fd_.get(), F_SETFL, ::fcntl(stdin_fd_.get(), F_GETFL) | O_NONBLOCK);
    }

    WriteOutcome write_before(std::span<const char> bytes, Deadline deadline) override {
        if (cut_off_) {
            return std::unexpected(
                WriteFailure{WriteFailure::Kind::Refused, 0, "input cut off by an earlier write that ran out of time"});
        }
        auto written = kelmor::write_before(stdin_fd_.get(), bytes, deadline);
        if (!written && written.error().kind == WriteFailure::Kind::TimedOut && written.error().accepted > 0) {
            cut_off_ = true;
        }
        return written;
    }

    Result<void> kill() override { return process_->kill(); }

    int pid() const override { return static_cast<int>(process_->pid()); }

private:
    const UniqueFd stdin_fd_;
    std::shared_ptr<StartedProcess> process_;
    std::atomic<bool> cut_off_{false};
};

// Reads one output stream through an 8,192-byte buffer and sends it on in chunks: through
// the first line feed, else through the first carriage return, else all that is buffered,
// gathered until a terminator or the end of the stream arrives.
void read_stream(std::shared_ptr<ChildShared> shared, int fd, ChildEvent::Kind kind, std::size_t max_chunk) {
    name_this_thread(kind == ChildEvent::Kind::Stdout ? "child-stdout" : "child-stderr");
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

// Waits for the reaper to collect the process, and sends the termination once both streams
// have ended; then the channel closes.
void wait_for_exit(std::shared_ptr<ChildShared> shared, std::shared_ptr<StartedProcess> process) {
    name_this_thread("child-exit");
    const ProcessEnd end = process->wait();
    std::optional<int> exit_code;
    if (end.wait_status && WIFEXITED(*end.wait_status)) exit_code = WEXITSTATUS(*end.wait_status);
    if (end.wait_error != 0) shared->channel.send({ChildEvent::Kind::Error, os_error_text(end.wait_error), std::nullopt});
    shared->wait_for_streams();
    shared->channel.send({ChildEvent::Kind::Terminated, {}, exit_code});
    shared->channel.close();
}

}  // namespace

Result<StartedChild> start_child(const ChildCommand& command) {
    auto in = make_pipe();
    if (!in) return fail(in.error());
    auto out = make_pipe();
    if (!out) return fail(out.error());
    auto err = make_pipe();
    if (!err) return fail(err.error());

    auto process = start_process(ProcessStart{
        .program = command.program,
        .args = command.args,
        .standard_streams = {in->read.get(), out->write.get(), err->write.get()},
    });
    if (!process) return fail(process.error());
    // The child's ends now belong to the child alone, so that end of file reaches the readers.
    in->read.reset();
    out->write.reset();
    err->write.reset();

    auto shared = std::make_shared<ChildShared>();
    const std::size_t max_chunk = command.max_chunk_length;
    std::thread(read_stream, shared, out->read.release(), ChildEvent::Kind::Stdout, max_chunk).detach();
    std::thread(read_stream, shared, err->read.release(), ChildEvent::Kind::Stderr, max_chunk).detach();
    std::thread(wait_for_exit, shared, *process).detach();

    StartedChild started;
    started.events = std::make_unique<ChannelReceiver>(shared);
    started.handle = std::make_unique<PosixChildHandle>(std::move(in->write), std::move(*process));
    return started;
}

}  // namespace kelmor
