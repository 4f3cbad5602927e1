// Engine supervision figures: the digest, the first write and the reuse of a 40 MB payload,
// and the forwarding rate of engine status lines from a real child process.
//   engine_bench            (prints a table; run on a quiet machine)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <cstring>
#include <sys/wait.h>
#include <string>

#include "engine/engine_extraction.h"
#include "engine/forward_engine_events.h"
#include "platform/child_process.h"
#include "tests/support/fake_app.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs prepare untimed before each round and returns the fastest round in seconds, so slower
// rounds disturbed by other work are discarded. With zero rounds it returns the 1e9 starting
// value.
double best_seconds(int rounds, const std::function<void()>& run, const std::function<void()>& prepare = [] {}) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Any non-zero status from std::system, including one from a missing tool, ends the whole
// benchmark with exit code 1.
void shell_or_die(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Prints both times in milliseconds and ours divided by other as the ratio. The goal text is
// printed as given and never checked.
void row(const char* what, double ours, const char* other_name, double other, const char* goal) {
    std::printf("%-34s %9.1f ms   %-28s %9.1f ms   ratio %5.2f  (goal %s)\n", what, ours * 1e3, other_name,
                other * 1e3, ours / other, goal);
}

// Counts emit calls and ignores their name and payload, so forwarding is timed without any page
// work.
class CountingApp : public kelmor::testing::FakeApp {
public:
    void emit(const std::string&, const kelmor::Json&) override { ++count; }
    std::size_t count = 0;
};

}  // namespace

int main() {
    // Pointing LOCALAPPDATA at the temporary folder keeps the engine files under root, where
    // engine_dir below expects them.
    const kelmor::testing::TempFolder folder("kelmor-engine-bench");
    const fs::path root = folder.path();
    ::setenv("LOCALAPPDATA", root.c_str(), 1);

    // A 40 MB payload of incompressible bytes, also as a file for the command-line tools.
    std::string payload(40 * 1000 * 1000, '\0');
    // The fixed seed 7 gives the same payload in every run. Since 40,000,000 is a multiple of 8,
    // the 5,000,000 words fill every byte.
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= payload.size(); i += 8) {
        const auto word = random();
        std::memcpy(payload.data() + i, &word, 8);
    }
    const auto bytes = std::as_bytes(std::span(payload.data(), payload.size()));
    const fs::path payload_file = root / "payload.bin";
    std::ofstream(payload_file, std::ios::binary).write(payload.data(), static_cast<std::streamsize>(payload.size()));

    std::printf("payload: %zu bytes\n", payload.size());
    std::string tag;
    // The tag computed here is the one that the extraction rounds below pass along.
    const double digest = best_seconds(7, [&] { tag = kelmor::engine_tag(bytes); });
    const double openssl =
        best_seconds(7, [&] { shell_or_die("openssl dgst -sha256 " + payload_file.string() + " > /dev/null"); });
    row("digest (engine_tag)", digest, "openssl dgst -sha256", openssl, "<= 1.2");

    const fs::path engine_dir = root / "KELMOR" / "engine";
    const double first_write = best_seconds(
        5,
        [&] {
            if (auto written = kelmor::extract_engine(bytes, tag, ::getpid()); !written) {
                std::fprintf(stderr, "extraction failed: %s\n", written.error().c_str());
                std::exit(1);
            }
        },
        [&] { fs::remove_all(engine_dir); });
    const fs::path copy_target = root / "copy.bin";
    const double cp = best_seconds(
        5, [&] { shell_or_die("cp " + payload_file.string() + " " + copy_target.string()); },
        [&] { fs::remove(copy_target); });
    row("first start's write", first_write, "cp of the same file", cp, "<= 1.5");

    (void)kelmor::extract_engine(bytes, tag, ::getpid());
    const double reuse = best_seconds(7, [&] {
        tag = kelmor::engine_tag(bytes);
        (void)kelmor::extract_engine(bytes, tag, ::getpid());
    });
    row("reuse start (digest + check)", reuse, "digest alone", digest, "about 1");

    // 200,000 status lines of about 300 bytes, written by a real child (cat of a file).
    constexpr int kLines = 200000;
    const fs::path lines_file = root / "status-lines.txt";
    {
        std::ofstream out(lines_file, std::ios::binary);
        for (int i = 0; i < kLines; ++i) {
            char line[400];
            // The org number and seq vary per line, so no two lines are equal. n is the written
            // length, without the terminating NUL.
            const int n = std::snprintf(
                line, sizeof line,
                "{\"email\":\"kim.haneul@example.com\",\"evt\":\"status\",\"loggedIn\":true,\"name\":\"김하늘\","
                "\"orgId\":\"org-haneul-%06d\",\"orgLocale\":\"ko\",\"orgName\":\"하늘 데이터 연구소\","
                "\"rejectReason\":null,\"rejected\":false,\"root\":\"/home/kim/.local/share/KELMOR/root/workspace\","
                "\"sessionExpired\":false,\"seq\":%d,\"pad\":\"xxxxxxxxxxxxxxxxxxxx\"}\n",
                i, i);
            out.write(line, n);
        }
    }
    const auto file_size = fs::file_size(lines_file);
    const kelmor::ChildCommand cat{.program = "/bin/cat", .args = {lines_file.string()}};

    // Baseline without the child facility: fork, point cat's stdout at the pipe, drain it in 64
    // KiB reads until end of file, then reap the child.
    const double raw = best_seconds(3, [&] {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) std::exit(1);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipe_fds[1], 1);
            ::execl("/bin/cat", "cat", lines_file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        // Being static, the 64 KiB buffer lives outside the lambda's stack frame and is shared by
        // all rounds.
        static char buffer[65536];
        while (::read(pipe_fds[0], buffer, sizeof buffer) > 0) {
        }
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
    });
    std::size_t chunks = 0;
    // The loop ends when recv yields nothing, and only Stdout events are counted as chunks.
    const double facility = best_seconds(3, [&] {
        auto started = kelmor::start_child(cat);
        chunks = 0;
        while (auto event = started->events->recv()) chunks += event->kind == kelmor::ChildEvent::Kind::Stdout;
    });
    std::size_t forwarded = 0;
    // Each round uses a fresh CountingApp, so forwarded holds the emit count of the last round,
    // read right after forward_engine_events returns.
    const double forwarding = best_seconds(3, [&] {
        auto app = std::make_shared<CountingApp>();
        auto started = kelmor::start_child(cat);
        kelmor::forward_engine_events(app, std::move(started->events));
        forwarded = app->count;
    });
    std::printf("status lines: %d of %.0f bytes on average (%llu bytes)\n", kLines,
                static_cast<double>(file_size) / kLines, static_cast<unsigned long long>(file_size));
    // Rates divide the line count and the file size by the best time, with MB meaning 10^6 bytes.
    std::printf("%-34s %9.1f ms   %10.0f lines/s  %8.1f MB/s\n", "raw pipe (64 KiB reads)", raw * 1e3, kLines / raw,
                file_size / raw / 1e6);
    std::printf("%-34s %9.1f ms   %10.0f lines/s  %8.1f MB/s  (%zu chunks)\n", "facility chunks, no forwarding",
                facility * 1e3, kLines / facility, file_size / facility / 1e6, chunks);
    std::printf("%-34s %9.1f ms   %10.0f lines/s  %8.1f MB/s  (%zu events; goal >= 100000 lines/s)\n",
                "forward_engine_events", forwarding * 1e3, kLines / forwarding, file_size / forwarding / 1e6, forwarded);
    return 0;
}
