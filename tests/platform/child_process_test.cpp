// The child-process facility against real child processes (/bin/sh scripts).
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_events.h"
#include "tests/support/descriptor_listing.h"
#include "tests/support/eventually.h"

namespace kelmor {
namespace {

using testing::collect_events;
using testing::eventually;
using testing::shell;
using Kind = ChildEvent::Kind;

// Unwraps start_child's result. A failure becomes an exception carrying its error text, so a test
// whose child cannot start stops there instead of reading an empty result. The started child, its
// handle and its event receiver, is moved out to the caller.
StartedChild start(const ChildCommand& command) {
    auto started = start_child(command);
    if (!started) throw std::runtime_error(started.error());
    return std::move(*started);
}

// One call to chunk_length: the bytes buffered so far and the length of the first chunk to cut
// from them, where 0 means no chunk is ready yet.
struct ChunkLengthCase {
    const char* name;
    std::string_view buffered;
    std::size_t expected;
};

// Traced from the cases: "a\rb\nc" gives 4 because the line feed at index 3 is taken even with a
// CR at index 1; "ab\rcd" gives 3 because a bare CR ends the chunk only when no line feed is
// buffered; "ab\r\ncd" gives 4, so CR and LF stay in one chunk.
TEST(ChunkLength, CutsAfterLineFeedElseCarriageReturnElseWaits) {
    const ChunkLengthCase cases[] = {
        {"line feed", "ab\ncd", 3},
        {"CRLF stays together", "ab\r\ncd", 4},
        {"line feed wins over an earlier CR", "a\rb\nc", 4},
        {"bare CR", "ab\rcd", 3},
        {"no terminator", "abcd", 0},
        {"empty", "", 0},
        {"terminator first", "\nabc", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(chunk_length(c.buffered), c.expected) << c.name;
}

// A child that writes each piece only once the launcher's reader has taken the one before, so
// each piece arrives in reads of its own however busy the machine is.
ChildCommand drained(std::vector<std::string> pieces) {
    // The drained writer's path is fixed at build time, and the pieces are passed to it as
    // arguments, in order.
    return ChildCommand{.program = KELMOR_DRAINED_WRITER, .args = std::move(pieces)};
}

struct ChunkingCase {
    const char* name;
    // The expected chunks are the standard output events in order; standard error is not checked
    // here.
    ChildCommand child;  // writes to standard output
    std::vector<std::string> chunks;
};

// When the rest of its line is already in the same buffer, a CR ends nothing ("a\rb\n" is one
// chunk). A CR read on its own is cut at once ("a\r" then "b\n"). An unterminated tail still comes
// out when the stream ends, and a 10000-byte line comes out whole.
TEST(ChildProcess, CutsStandardOutputIntoChunks) {
    const std::string long_line(10000, 'x');
    const ChunkingCase cases[] = {
        {"line feeds", shell("printf 'a\\nbb\\n'"), {"a\n", "bb\n"}},
        {"CRLF", shell("printf 'a\\r\\nb\\r\\n'"), {"a\r\n", "b\r\n"}},
        {"CR followed by LF in the same read", shell("printf 'a\\rb\\n'"), {"a\rb\n"}},
        {"bare CR with nothing after", shell("printf 'a\\rb'"), {"a\r", "b"}},
        {"CR that arrives before the rest of its line", drained({"a\r", "b\n"}), {"a\r", "b\n"}},
        {"no terminator at all", shell("printf 'abc'"), {"abc"}},
        {"line gathered across reads", drained({"ab", "cd\nef"}), {"abcd\n", "ef"}},
        {"line longer than the buffer", shell("head -c 10000 /dev/zero | tr '\\0' x; printf '\\nz\\n'"),
         {long_line + "\n", "z\n"}},
        {"nothing", shell("true"), {}},
    };
    for (const auto& c : cases) {
        auto child = start(c.child);
        // collect_events drains the receiver until it closes; closed being true means the event
        // stream ended rather than the collection giving up.
        const auto got = collect_events(std::move(child.events));
        ASSERT_TRUE(got.closed) << c.name;
        EXPECT_EQ(got.chunks(Kind::Stdout), c.chunks) << c.name;
    }
}

// With a limit of 16, the 16th case "0123456789abcde\n" (15 characters plus its line feed) is
// kept, so the terminator counts toward the limit. A longer line is dropped together with its
// terminator, even when that terminator is a CR read on its own, and the lines after it still
// arrive.
TEST(ChildProcess, DropsALineLongerThanTheChunkLimitAndGoesOn) {
    const ChunkingCase cases[] = {
        {"over-long line ended by LF", shell("printf 'short\\n'; head -c 100 /dev/zero; printf '\\nafter\\n'"),
         {"short\n", "after\n"}},
        {"over-long line ended by a CR read on its own", drained({std::string(40, 'x'), "\r", "after\n"}), {"after\n"}},
        {"over-long line across many reads", shell("head -c 100000 /dev/zero; printf '\\nafter\\n'"), {"after\n"}},
        {"over-long tail at the end", shell("printf 'ok\\n'; head -c 100 /dev/zero"), {"ok\n"}},
        {"line of exactly the limit", shell("printf '0123456789abcde\\n'"), {"0123456789abcde\n"}},
    };
    for (const auto& c : cases) {
        ChildCommand command = c.child;
        command.max_chunk_length = 16;
        auto child = start(command);
        const auto got = collect_events(std::move(child.events));
        ASSERT_TRUE(got.closed) << c.name;
        EXPECT_EQ(got.chunks(Kind::Stdout), c.chunks) << c.name;
    }
}

TEST(ChildProcess, KeepsStandardErrorApartAndEndsWithTheExitCode) {
    auto child = start(shell("printf 'out\\n'; printf 'err\\n' >&2; exit 7"));
    const auto got = collect_events(std::move(child.events));
    ASSERT_TRUE(got.closed);
    EXPECT_EQ(got.chunks(Kind::Stdout), std::vector<std::string>{"out\n"});
    EXPECT_EQ(got.chunks(Kind::Stderr), std::vector<std::string>{"err\n"});
    ASSERT_FALSE(got.events.empty());
    EXPECT_EQ(got.events.back().kind, Kind::Terminated);
    // The termination event comes last and carries the shell's exit status.
    EXPECT_EQ(got.events.back().exit_code, 7);
}

// Three events are expected: one stdout chunk, one stderr chunk and the termination, which must
// still come last even though the shell was reaped before either line was written.
TEST(ChildProcess, TerminationComesAfterBothStreamsEnded) {
    // The shell exits at once; a background process keeps its output open and writes only once
    // the test has seen the shell reaped and tells it to go on through standard input.
    auto child = start(shell("exec 3<&0; { read go <&3; echo late; echo late-err >&2; } & exit 3"));
    const int pid = child.handle->pid();
    // kill with signal 0 fails once no such process exists, so this waits until the launcher has
    // reaped the shell.
    ASSERT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "the shell was not reaped";
    // The background job reads this from its copy of the shell's standard input (descriptor 3), so
    // its output can only come after the reaping.
    ASSERT_TRUE(child.handle->write_all(std::span<const char>("go\n", 3)));
    const auto got = collect_events(std::move(child.events));
    ASSERT_TRUE(got.closed);
    ASSERT_EQ(got.events.size(), 3u);
    EXPECT_EQ(got.events.back().kind, Kind::Terminated);
    EXPECT_EQ(got.events.back().exit_code, 3);
    EXPECT_EQ(got.text(Kind::Stdout), "late\n");
    EXPECT_EQ(got.text(Kind::Stderr), "late-err\n");
}

// The 1 MiB write runs on its own thread while events are collected here, because cat echoes what
// it reads and blocks once the output pipe is full. Resetting the handle afterwards gives cat end
// of file, so it exits with 0.
TEST(ChildProcess, WritesReachTheChildAndReleaseGivesEndOfFile) {
    auto child = start(ChildCommand{.program = "/bin/cat"});
    const std::string big(1 << 20, 'k');
    ASSERT_TRUE(child.handle->write_all(std::span<const char>("hello\n", 6)));
    auto events = std::shared_ptr<ChildEventReceiver>(std::move(child.events));
    std::thread writer([&] { ASSERT_TRUE(child.handle->write_all(big)); child.handle.reset(); });
    const auto got = collect_events(events);
    writer.join();
    ASSERT_TRUE(got.closed);
    EXPECT_EQ(got.text(Kind::Stdout), "hello\n" + big);
    EXPECT_EQ(got.events.back().exit_code, 0);  // cat ended on end of file, not by a signal
}

// SIGPIPE is ignored so that writing into a pipe with no reader returns EPIPE instead of ending
// the test process.
TEST(ChildProcess, WriteToAnExitedChildFailsWithBrokenPipe) {
    ::signal(SIGPIPE, SIG_IGN);
    auto child = start(shell("exit 0"));
    // The child has ended, and its events are closed, before anything is written to it.
    ASSERT_TRUE(collect_events(std::move(child.events)).closed);
    const auto written = child.handle->write_all(std::span<const char>("{}\n", 3));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
    // The same handle gives the same answer next time.
    EXPECT_EQ(child.handle->write_all(std::span<const char>("{}\n", 3)).error(), "Broken pipe (os error 32)");
}

// A child ended by a signal reports no exit code. A second kill, after the child has been reaped,
// still reports success.
TEST(ChildProcess, KillEndsTheProcessAndIsHarmlessAfterItsEnd) {
    auto child = start(shell("exec sleep 30"));
    auto events = std::shared_ptr<ChildEventReceiver>(std::move(child.events));
    ASSERT_TRUE(child.handle->kill());
    const auto got = collect_events(events);
    ASSERT_TRUE(got.closed);
    EXPECT_EQ(got.events.back().kind, Kind::Terminated);
    EXPECT_EQ(got.events.back().exit_code, std::nullopt);  // ended by a signal
    EXPECT_TRUE(child.handle->kill());
}

TEST(ChildProcess, StartFailureGivesTheSystemText) {
    const auto started = start_child(ChildCommand{.program = "/nonexistent/engine.exe", .args = {"--headless"}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

// The shell prints four lines: its open descriptors, the inherited variable (non-ASCII bytes must
// pass unchanged), its working directory and its ignored-signal mask. SIGPIPE is ignored in this
// process, so a cleared bit in the child shows the launcher restored the default.
TEST(ChildProcess, ChildSeesOnlyItsThreeStreamsTheEnvironmentAndTheWorkingDirectory) {
    // A descriptor opened without close-on-exec must not reach the child.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ::setenv("KELMOR_CHILD_TEST_VALUE", "inherited 값", 1);
    ::signal(SIGPIPE, SIG_IGN);
    auto child = start(shell(std::string(testing::kListOwnDescriptors) +
                             "; echo \"$KELMOR_CHILD_TEST_VALUE\"; pwd; grep SigIgn /proc/$$/status"));
    const auto got = collect_events(std::move(child.events));
    ::close(stray);
    ::unsetenv("KELMOR_CHILD_TEST_VALUE");
    ASSERT_TRUE(got.closed);
    const auto lines = got.chunks(Kind::Stdout);
    ASSERT_EQ(lines.size(), 4u) << got.text(Kind::Stdout);
    EXPECT_EQ(lines[0], "0 1 2 \n");
    EXPECT_EQ(lines[1], "inherited 값\n");
    EXPECT_EQ(lines[2], std::filesystem::current_path().string() + "\n");
    // SIGPIPE (bit 13) is back at its default in the child.
    const auto mask = std::stoull(lines[3].substr(lines[3].find_first_of("0123456789abcdef", 7)), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << lines[3];
}

// Two megabytes on each stream exceed a pipe's buffer, so the child could only finish if the
// launcher kept reading after the receiver is reset.
TEST(ChildProcess, ChildRunsOnWhenNobodyReadsItsEvents) {
    // With the receiver gone the readers still drain the pipes, so a chatty child finishes.
    auto child = start(shell("head -c 2000000 /dev/zero; head -c 2000000 /dev/zero >&2"));
    const int pid = child.handle->pid();
    child.events.reset();
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));  // reaped by the exit waiter
}

}  // namespace
}  // namespace kelmor
