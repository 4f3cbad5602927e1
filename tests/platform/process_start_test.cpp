// The one way programs are started: what a child inherits, and that every child is reaped.
#include "platform/process_start.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace kelmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(UniqueFd fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Starts `sh -c script` with its standard output on a pipe and returns what it wrote.
std::string output_of(const std::string& script) {
    auto out = make_pipe();
    if (!out) throw std::runtime_error(out.error());
    auto started = start_process(ProcessStart{.program = "/bin/sh", .args = {"-c", script},
                                              .standard_streams = {-1, out->write.get(), -1}});
    if (!started) throw std::runtime_error(started.error());
    out->write.reset();
    std::string text = read_all(std::move(out->read));
    (*started)->wait();
    return text;
}

// A child blocked on a pipe the test holds, which ends with 7 once the test lets it go.
struct HeldChild {
    std::shared_ptr<StartedProcess> process;
    UniqueFd release;
    void let_go() {
        if (::write(release.get(), "\n", 1) != 1) throw std::runtime_error("write to the held child");
    }
};

HeldChild held_child() {
    auto in = make_pipe();
    if (!in) throw std::runtime_error(in.error());
    auto started = start_process(ProcessStart{.program = "/bin/sh", .args = {"-c", "read line; exit 7"},
                                              .standard_streams = {in->read.get(), -1, -1}});
    if (!started) throw std::runtime_error(started.error());
    return {std::move(*started), std::move(in->write)};
}

// The value of a "SigXxx:" line of a status file, as a number.
unsigned long long signal_field(const std::string& status, const std::string& field) {
    const auto at = status.find(field + ":");
    if (at == std::string::npos) throw std::runtime_error("no " + field + " in " + status);
    return std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

// The bits of every signal a program may use: 1 to 31 and the real-time ones from SIGRTMIN. The
// C library keeps 32 and 33 for itself and its posix_spawn leaves them ignored in the child,
// where each program's own C library sets them up again.
unsigned long long usable_signals() {
    unsigned long long bits = 0;
    for (int sig = 1; sig <= 64; ++sig) {
        if (sig < 32 || sig >= SIGRTMIN) bits |= 1ull << (sig - 1);
    }
    return bits;
}

bool is_running_or_zombie(pid_t pid) { return fs::exists(fs::path("/proc") / std::to_string(pid)); }

// Waits for the kernel to drop a reaped process; bounded only so that a broken build ends.
bool gone_in_the_end(pid_t pid) {
    return testing::eventually([pid] { return !is_running_or_zombie(pid); });
}

// A copy of the shell that this process wrote and closed, while a child it forked with the file
// open still holds the descriptor, as a child that another thread forks holds it until its exec:
// the kernel refuses to run the copy until the child lets go.
class ProgramHeldOpen {
public:
    explicit ProgramHeldOpen(const fs::path& program) {
        const std::string bytes = testing::read_file("/bin/sh");
        const int fd = ::open(program.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("cannot write " + program.string());
        }
        auto gate = make_pipe();
        if (!gate) throw std::runtime_error(gate.error());
        holder_ = ::fork();
        if (holder_ == 0) {
            // Only what is safe in a child of a process with threads: it ends once the test
            // closes its end of the gate.
            ::close(gate->write.get());
            char byte;
            (void)!::read(gate->read.get(), &byte, 1);
            ::_exit(0);
        }
        ::close(fd);
        if (holder_ < 0) throw std::runtime_error("fork");
        release_ = std::move(gate->write);
    }
    ~ProgramHeldOpen() { let_go(); }
    ProgramHeldOpen(const ProgramHeldOpen&) = delete;
    ProgramHeldOpen& operator=(const ProgramHeldOpen&) = delete;

    void let_go() {
        if (!release_) return;
        release_.reset();
        ::waitpid(holder_, nullptr, 0);
    }

private:
    pid_t holder_ = -1;
    UniqueFd release_;
};

std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Whatever the launcher holds and however its threads set their signals, a child starts with
// its three standard streams, default dispositions and an empty mask.
TEST(StartProcess, ChildGetsOnlyTheStandardStreamsAndDefaultSignals) {
    const int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GT(stray, 2);
    const int stray_high = ::fcntl(stray, F_DUPFD, 200);
    ASSERT_GE(stray_high, 200);
    const auto saved_pipe = ::signal(SIGPIPE, SIG_IGN);
    const auto saved_usr2 = ::signal(SIGUSR2, SIG_IGN);
    sigset_t blocked, saved_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask), 0);

    // No pipeline: the shell would hold its pipes while ls looks. The status is read with the
    // shell's builtins: a cat would read it while the shell forks for it, with every signal
    // blocked.
    const std::string seen = output_of(
        "ls /proc/$$/fd; echo end; while IFS= read -r line; do printf '%s\\n' \"$line\"; done < /proc/$$/status");

    ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    ::signal(SIGPIPE, saved_pipe);
    ::signal(SIGUSR2, saved_usr2);
    ::close(stray);
    ::close(stray_high);

    EXPECT_EQ(seen.substr(0, seen.find("end\n")), "0\n1\n2\n");
    EXPECT_EQ(signal_field(seen, "SigIgn") & usable_signals(), 0u) << seen;
    EXPECT_EQ(signal_field(seen, "SigBlk"), 0u) << seen;
}

TEST(StartProcess, StandardStreamsAreTheCallersOrThisProcesssOwn) {
    auto in = make_pipe();
    auto out = make_pipe();
    ASSERT_TRUE(in && out);
    auto started = start_process(ProcessStart{.program = "/bin/cat", .standard_streams = {in->read.get(), out->write.get(), -1}});
    ASSERT_TRUE(started) << started.error();
    in->read.reset();
    out->write.reset();
    ASSERT_EQ(::write(in->write.get(), "ping\n", 5), 5);
    in->write.reset();
    EXPECT_EQ(read_all(std::move(out->read)), "ping\n");
    const ProcessEnd end = (*started)->wait();
    ASSERT_TRUE(end.wait_status);
    EXPECT_TRUE(WIFEXITED(*end.wait_status) && WEXITSTATUS(*end.wait_status) == 0);

    // Without pipes the child writes where this process writes: here into a file on 1.
    const testing::TempFolder folder("kelmor-start");
    const fs::path file = folder.path() / "stdout";
    const int saved_stdout = ::dup(STDOUT_FILENO);
    const int file_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file_fd, 0);
    ::dup2(file_fd, STDOUT_FILENO);
    auto inherited = start_process(ProcessStart{.program = "echo", .args = {"inherited"}, .search_path = true});
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    ::close(file_fd);
    ASSERT_TRUE(inherited) << inherited.error();
    (*inherited)->wait();
    EXPECT_EQ(testing::read_file(file), "inherited\n");
}

// The end is known once it has happened, never before: a child blocked on a pipe the test holds
// has not ended, however long one waits for it.
TEST(StartProcess, WaitGivesTheEndOnceTheChildHasEnded) {
    HeldChild child = held_child();
    EXPECT_FALSE(child.process->wait_for(0ms).has_value());
    EXPECT_FALSE(child.process->wait_for(50ms).has_value());
    child.let_go();
    const ProcessEnd end = child.process->wait();
    ASSERT_TRUE(end.wait_status);
    EXPECT_EQ(WEXITSTATUS(*end.wait_status), 7);
    EXPECT_EQ(child.process->wait_for(0ms)->wait_status, end.wait_status);
    EXPECT_TRUE(child.process->kill());  // harmless after the end
}

// What is to follow the end runs once the child has been reaped, on the reaper's thread, and
// at once on the caller's when the end is known already; one that throws stops no reaping.
TEST(StartProcess, WhenEndedRunsOnceTheChildIsReaped) {
    HeldChild child = held_child();
    auto ended = std::make_shared<std::promise<std::pair<int, std::thread::id>>>();
    auto told = ended->get_future();
    child.process->when_ended([](const ProcessEnd&) { throw std::runtime_error("dropped"); });
    child.process->when_ended([ended](const ProcessEnd& end) {
        ended->set_value({end.wait_status ? WEXITSTATUS(*end.wait_status) : -1, std::this_thread::get_id()});
    });
    EXPECT_EQ(told.wait_for(0s), std::future_status::timeout) << "told before the child ended";
    child.let_go();
    ASSERT_EQ(told.wait_for(60s), std::future_status::ready);
    const auto [status, thread] = told.get();
    EXPECT_EQ(status, 7);
    EXPECT_NE(thread, std::this_thread::get_id());

    std::optional<int> afterwards;
    child.process->when_ended([&](const ProcessEnd& end) { afterwards = WEXITSTATUS(*end.wait_status); });
    EXPECT_EQ(afterwards, 7);
    // The reaper still reaps.
    auto next = start_process(ProcessStart{.program = "/bin/sh", .args = {"-c", "exit 5"}});
    ASSERT_TRUE(next) << next.error();
    const ProcessEnd next_end = (*next)->wait();
    ASSERT_TRUE(next_end.wait_status);
    EXPECT_EQ(WEXITSTATUS(*next_end.wait_status), 5);
}

// Children nobody waits for are reaped all the same, by one reaper thread for all of them.
TEST(StartProcess, EveryChildIsReapedByOneReaperThread) {
    (void)output_of("true");  // the reaper exists from here on
    const std::size_t threads_before = thread_count();
    auto hold = make_pipe();
    ASSERT_TRUE(hold);
    std::vector<pid_t> pids;
    for (int i = 0; i < 20; ++i) {
        // Each one blocks until the test lets go of the pipe's writing end.
        auto started = start_process(ProcessStart{.program = "/bin/cat", .standard_streams = {hold->read.get(), -1, -1}});
        ASSERT_TRUE(started) << started.error();
        pids.push_back((*started)->pid());
    }  // every handle dropped here
    hold->read.reset();
    EXPECT_EQ(thread_count(), threads_before);
    for (pid_t pid : pids) EXPECT_TRUE(is_running_or_zombie(pid));
    hold->write.reset();
    for (pid_t pid : pids) EXPECT_TRUE(gone_in_the_end(pid)) << "process " << pid << " was never reaped";
}

TEST(StartProcess, KillEndsARunningChild) {
    auto started = start_process(ProcessStart{.program = "/bin/sleep", .args = {"30"}});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE((*started)->kill());
    const ProcessEnd end = (*started)->wait();
    ASSERT_TRUE(end.wait_status);
    EXPECT_TRUE(WIFSIGNALED(*end.wait_status));
    EXPECT_EQ(WTERMSIG(*end.wait_status), SIGKILL);
}

TEST(StartProcess, StartFailureIsTheSystemsText) {
    EXPECT_EQ(start_process(ProcessStart{.program = "/nonexistent/program"}).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(start_process(ProcessStart{.program = "kelmor-no-such-program", .search_path = true}).error(),
              "No such file or directory (os error 2)");
}

// The engine, a relocation's copy and an update's successor are written by the launcher and
// started at once, while the web engine's threads fork helpers: the start waits for such a child
// to let go of the file instead of failing with "Text file busy".
TEST(StartProcess, AProgramStillOpenForWritingInAForkedChildStartsOnceTheChildLetsGo) {
    testing::TempFolder folder;
    const fs::path program = folder.path() / "sh-copy";
    ProgramHeldOpen held(program);
    const UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), program.c_str(), IN_OPEN), 0);
    auto out = make_pipe();
    ASSERT_TRUE(out) << out.error();

    auto started = std::async(std::launch::async, [&] {
        return start_process(ProcessStart{.program = program.string(), .args = {"-c", "echo ran"},
                                          .standard_streams = {-1, out->write.get(), -1}});
    });
    // A start has opened the program and been refused: the child still held it.
    pollfd opened{.fd = watch.get(), .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&opened, 1, 60'000), 1) << "no start opened the program";
    held.let_go();

    auto process = started.get();
    ASSERT_TRUE(process) << process.error();
    out->write.reset();
    EXPECT_EQ(read_all(std::move(out->read)), "ran\n");
    (*process)->wait();
}

TEST(StartProcess, AProgramThatStaysOpenForWritingFailsAfterTheBoundWithTheSystemsText) {
    testing::TempFolder folder;
    const fs::path program = folder.path() / "sh-copy";
    ProgramHeldOpen held(program);
    const auto before = std::chrono::steady_clock::now();
    const auto started = start_process(ProcessStart{.program = program.string(), .busy_program_bound = 300ms});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Text file busy (os error 26)");
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
}

}  // namespace
}  // namespace kelmor
