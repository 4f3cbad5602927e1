// forward_engine_events on the output of real child processes.
#include "engine/forward_engine_events.h"

#include <sys/resource.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_events.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_app.h"
#include "tests/support/fifo_gate.h"

namespace kelmor {
namespace {

using testing::FakeApp;

// A shell command that writes exactly these bytes (NUL included) to standard output.
std::string print_bytes(std::string_view bytes, const char* stream = "") {
    // Each byte becomes a three-digit octal escape, so printf writes it back unchanged, whether it
    // is a NUL, a quote, a backslash or an invalid UTF-8 byte, and the shell never reads it as
    // syntax. For example 'A' (65) becomes \101. `stream` is appended after the closing quote, so
    // " >&2" sends the bytes to standard error.
    std::string script = "printf '";
    char escaped[8];
    // Going through unsigned char keeps high bytes positive, so 0xFF becomes \377. The 8-byte
    // buffer holds the backslash, three digits and the terminator.
    for (const unsigned char b : bytes) {
        std::snprintf(escaped, sizeof escaped, "\\%03o", b);
        script += escaped;
    }
    return script + "'" + stream;
}

// Starts the forwarder over one child's output on a thread of its own; the future is ready once
// forwarding has ended.
std::future<void> start_forwarding(const std::shared_ptr<FakeApp>& app, const ChildCommand& command) {
    auto started = start_child(command);
    // When the child fails to start, an empty future is returned, and callers test valid() before
    // waiting on it.
    if (!started) {
        ADD_FAILURE() << started.error();
        return {};
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::shared_ptr<ChildEventReceiver> events = std::move(started->events);
    // Only the event receiver goes to the forwarder. The child's handle is dropped here.
    started->handle.reset();
    // The thread is detached, so a forwarder that hangs cannot block the test. The lambda holds
    // shared owners of the app, the receiver and the promise, so all of them outlive this
    // function.
    std::thread([app, events = std::move(events), done]() mutable {
        forward_engine_events(app, std::move(events));
        done->set_value();
    }).detach();
    return finished;
}

// Runs the forwarder over one child's output; false when it did not end within the hang bound.
bool forward_child(const std::shared_ptr<FakeApp>& app, const ChildCommand& command) {
    auto finished = start_forwarding(app, command);
    // valid() is checked first because waiting on an empty future is undefined.
    return finished.valid() && finished.wait_for(testing::kHangBound) == std::future_status::ready;
}

// Gives the event names in the order they were emitted.
std::vector<std::string> names(const std::vector<testing::EmittedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
}

TEST(ForwardEngineEvents, EveryKnownEventIsEmittedWithTheWholeObject) {
    const std::pair<const char*, const char*> table[] = {
        {"status", "engine-status"},
        {"orgSelect", "engine-org-select"},
        {"selfUpdate", "engine-self-update"},
        {"rootChanged", "engine-root-changed"},
        {"safetyNumber", "engine-safety-number"},
        {"mirrorComplete", "engine-mirror-complete"},
        {"connectorActivated", "engine-connector-activated"},
    };
    for (const auto& [evt, page_event] : table) {
        // Each event gets a fresh FakeApp, so the count of one cannot include another's.
        auto app = std::make_shared<FakeApp>();
        // The payload mixes non-ASCII text, an array of objects, a number and a null, so the check
        // at the end shows that the whole parsed line is forwarded, not just evt.
        const Json line = {{"evt", evt}, {"loggedIn", true}, {"email", "김@example.com"}, {"rows", 12},
                           {"orgs", Json::array({Json{{"id", "o"}, {"name", "하늘"}}})}, {"x", nullptr}};
        ASSERT_TRUE(forward_child(app, testing::shell(print_bytes(line.dump() + "\n"))));
        const auto events = app->events();
        ASSERT_EQ(events.size(), 1u) << evt;
        EXPECT_EQ(events[0].name, page_event);
        EXPECT_EQ(events[0].payload, line) << evt;
        // None of these events asks for an exit. In these tests, only kill does.
        EXPECT_TRUE(app->exit_codes().empty());
    }
}

struct LineCase {
    const char* name;
    std::string bytes;
    bool forwarded;  // one engine-status, else nothing
};

TEST(ForwardEngineEvents, OnlyALineOfExactlyOneObjectWithAKnownEvtCounts) {
    const std::string status = R"({"evt":"status","loggedIn":false})";
    const std::string nul(1, '\0');
    // Only line endings (LF, CRLF, a final bare CR or no terminator) and surrounding white space
    // are tolerated, including Unicode spaces, vertical tab and form feed. Any other extra byte,
    // value or flaw in the JSON or UTF-8 means no event.
    const LineCase cases[] = {
        {"bare object", status + "\n", true},
        {"CRLF", status + "\r\n", true},
        {"blanks around", " \t " + status + " \t\r\n", true},
        {"Unicode spaces around (NBSP, ideographic space, line separator)",
         "\u00A0\u3000" + status + "\u2028\u0085\n", true},
        {"last line without terminator", status, true},
        {"last piece ending in a bare CR", status + "\r", true},
        {"empty line", "\n", false},
        {"blanks only", "  \t\r\n", false},
        {"byte-order mark before the object", "\xEF\xBB\xBF" + status + "\n", false},
        {"two objects on a line", status + " " + status + "\n", false},
        {"two objects without a gap", status + status + "\n", false},
        {"trailing text", status + " x\n", false},
        {"trailing comment", status + " // note\n", false},
        {"leading comment", "/* note */ " + status + "\n", false},
        {"array", "[" + status + "]\n", false},
        {"string", "\"status\"\n", false},
        {"number", "12\n", false},
        {"null", "null\n", false},
        {"NaN member", R"({"evt":"status","n":NaN})" "\n", false},
        {"trailing comma", R"({"evt":"status",})" "\n", false},
        {"single quotes", "{'evt':'status'}\n", false},
        {"evt in another case", R"({"evt":"Status"})" "\n", false},
        {"evt with a space", R"({"evt":"status "})" "\n", false},
        {"evt a number", R"({"evt":1})" "\n", false},
        {"evt null", R"({"evt":null})" "\n", false},
        {"no evt", R"({"event":"status"})" "\n", false},
        {"unknown evt", R"({"evt":"reboot"})" "\n", false},
        {"invalid UTF-8 byte elsewhere in the line", R"({"evt":"status","x":")" "\xFF" R"("})" "\n", false},
        {"truncated UTF-8 sequence", R"({"evt":"status","x":")" "\xED\x95" R"("})" "\n", false},
        {"lone surrogate escape", R"({"evt":"status","x":"\ud800"})" "\n", false},
        {"object cut by a CR", R"({"evt":"sta)" "\r" R"(tus"})" "\n", false},
        // Exactly one value: a NUL or another control byte that is no white space ends nothing.
        {"NUL after the value", status + nul + "\n", false},
        {"NUL, then a second object", status + nul + R"({"evt":"orgSelect"})" "\n", false},
        {"NUL, then junk", status + nul + " junk\n", false},
        {"kill, NUL, then junk (no exit either)", R"({"evt":"kill"})" + nul + " junk\n", false},
        {"NUL before the value", nul + status + "\n", false},
        {"NUL inside the value", R"({"evt":"status",)" + nul + R"("a":1})" "\n", false},
        {"NUL inside a string", R"({"evt":"status","a":")" + nul + R"("})" "\n", false},
        {"start of heading after the value", status + "\x01\n", false},
        {"backspace after the value", status + "\b\n", false},
        {"escape after the value", status + "\x1B[0m\n", false},
        {"unit separator after the value", status + "\x1F\n", false},
        {"delete after the value", status + "\x7F\n", false},
        {"C1 control U+0080 after the value", status + "\xC2\x80\n", false},
        {"vertical tab and form feed (white space) after the value", status + "\v\f\n", true},
        {"vertical tab between two objects", status + "\v" + status + "\n", false},
    };
    for (const auto& c : cases) {
        auto app = std::make_shared<FakeApp>();
        // The bytes pass through printf, so NULs and invalid UTF-8 reach the forwarder exactly as
        // listed.
        ASSERT_TRUE(forward_child(app, testing::shell(print_bytes(c.bytes)))) << c.name;
        const auto events = app->events();
        if (c.forwarded) {
            ASSERT_EQ(events.size(), 1u) << c.name;
            EXPECT_EQ(events[0].name, "engine-status") << c.name;
            EXPECT_EQ(events[0].payload, Json::parse(status)) << c.name;
        } else {
            EXPECT_TRUE(events.empty()) << c.name << ": " << events.size() << " events";
        }
        // Checked for every case, including the "kill" case with trailing junk.
        EXPECT_TRUE(app->exit_codes().empty()) << c.name;
    }
}

TEST(ForwardEngineEvents, ALineThatArrivesInTwoChunksIsTwoLines) {
    // The CR reaches the reader before the rest of the line: the engine writes the rest only
    // once the first half has come out as an event of its own.
    testing::FifoGate rest("kelmor-forward-rest");
    auto app = std::make_shared<FakeApp>();
    // The shell blocks in `read` on the fifo until rest.open(). Part 1 therefore reaches the
    // reader alone, ending in a CR.
    auto finished = start_forwarding(app, testing::shell(
        print_bytes(R"({"evt":"status","part":1})" "\r") + "; read go < '" + rest.path().string() + "'; " +
        print_bytes(R"({"evt":"status","part":2})" "\n")));
    ASSERT_TRUE(finished.valid());
    // Part 1 must come out while part 2 is still unwritten. This proves that a CR at the end of a
    // chunk closes the line without waiting for a line feed.
    ASSERT_TRUE(app->wait_for_events(1)) << "the half before the CR waits for the rest";
    rest.open();
    ASSERT_EQ(finished.wait_for(testing::kHangBound), std::future_status::ready);
    const auto events = app->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["part"], 1);
    EXPECT_EQ(events[1].payload["part"], 2);
}

TEST(ForwardEngineEvents, KillAsksForExitZeroAndForwardingGoesOn) {
    auto app = std::make_shared<FakeApp>();
    ASSERT_TRUE(forward_child(app, testing::shell(
        print_bytes("{\"evt\":\"kill\"}\n{\"evt\":\"status\",\"after\":true}\n"))));
    // kill asks for exit code 0 and emits no event of its own. The status after it is still
    // forwarded.
    EXPECT_EQ(app->exit_codes(), std::vector<int>{0});
    ASSERT_EQ(names(app->events()), std::vector<std::string>{"engine-status"});
    EXPECT_EQ(app->events()[0].payload["after"], true);
}

TEST(ForwardEngineEvents, StandardErrorAndTheEnginesExitYieldNothing) {
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"status and kill on standard error", print_bytes("{\"evt\":\"status\"}\n{\"evt\":\"kill\"}\n", " >&2")},
        {"exit with an error code", "exit 3"},
        {"killed in the middle of a line", print_bytes("{\"evt\":\"sta") + "; kill -9 $$"},
    };
    for (const auto& c : cases) {
        auto app = std::make_shared<FakeApp>();
        EXPECT_TRUE(forward_child(app, testing::shell(c.script))) << c.name;  // the task ends
        EXPECT_TRUE(app->events().empty()) << c.name;
        EXPECT_TRUE(app->exit_codes().empty()) << c.name;
    }
}

TEST(ForwardEngineEvents, SeveralLinesInOneChunkAreHandledInOrder) {
    // The facility cuts one line per chunk, but a chunk is split on every line feed.
    FakeApp app;
    // Traced: "junk" gives nothing, the CRLF status is emitted, the empty line is skipped, kill
    // gives exit 0, and the unterminated orgSelect is emitted.
    forward_engine_output(app, "junk\n{\"evt\":\"status\",\"n\":1}\r\n\n{\"evt\":\"kill\"}\n{\"evt\":\"orgSelect\"}");
    EXPECT_EQ(names(app.events()), (std::vector<std::string>{"engine-status", "engine-org-select"}));
    EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
    // One invalid byte anywhere drops the whole chunk.
    FakeApp other;
    // The lone \xC0 is invalid UTF-8. It drops the status in front of it as well.
    forward_engine_output(other, "{\"evt\":\"status\"}\n\xC0\n");
    EXPECT_TRUE(other.events().empty());
}

long peak_memory_kib() {
    // Zero-initialised, so a failed getrusage call yields 0. ru_maxrss is the process's peak
    // resident size in KiB on Linux, and the peak never falls.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 100663296 bytes is 96 MiB. The 48 MiB limit is half of that, so keeping a whole flooded line in
// memory would fail the check.
TEST(ForwardEngineEvents, FloodsAndGarbageNeverCrashOrGrowMemoryWithoutBound) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"96 MB without a line feed, then a status",
         "head -c 100663296 /dev/zero | tr '\\0' a; " + print_bytes("\n{\"evt\":\"status\"}\n"), {"engine-status"}},
        {"96 MB of one JSON string without a line feed",
         print_bytes("{\"evt\":\"status\",\"x\":\"") + "; head -c 100663296 /dev/zero | tr '\\0' a", {}},
        {"a status nested 100,000 deep, then a plain status",
         print_bytes("{\"evt\":\"status\",\"x\":") + "; head -c 100000 /dev/zero | tr '\\0' '['; " +
             "head -c 100000 /dev/zero | tr '\\0' ']'; " + print_bytes("}\n{\"evt\":\"status\"}\n"),
         {"engine-status"}},
        {"a status nested 256 deep, brackets in a string not counted",
         print_bytes("{\"evt\":\"status\",\"s\":\"\\\"[[[[[[[[\",\"x\":") + "; head -c 255 /dev/zero | tr '\\0' '['; " +
             "head -c 255 /dev/zero | tr '\\0' ']'; " + print_bytes("}\n"),
         {"engine-status"}},
        {"2 MB of random bytes on both streams",
         "head -c 2000000 /dev/urandom; head -c 2000000 /dev/urandom >&2; " + print_bytes("\n{\"evt\":\"status\"}\n"),
         {"engine-status"}},
    };
    for (const auto& c : cases) {
        // The peak covers the whole process, including earlier cases. Each case is therefore
        // measured as growth over the peak reached so far.
        const long before = peak_memory_kib();
        auto app = std::make_shared<FakeApp>();
        ASSERT_TRUE(forward_child(app, testing::shell(c.script))) << c.name;
        EXPECT_EQ(names(app->events()), c.events) << c.name;
        EXPECT_LT(peak_memory_kib() - before, 48 * 1024) << c.name << ": peak memory grew by KiB";
    }
}

TEST(ForwardEngineEvents, ManyLinesArriveInTheirOrder) {
    auto app = std::make_shared<FakeApp>();
    // The lines come from 5000 printf calls. Checking n in order shows that no line is lost,
    // duplicated or reordered.
    ASSERT_TRUE(forward_child(app, testing::shell(
        "i=0; while [ $i -lt 5000 ]; do printf '{\"evt\":\"status\",\"n\":%d}\\n' $i; i=$((i+1)); done")));
    const auto events = app->events();
    ASSERT_EQ(events.size(), 5000u);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(events[i].payload["n"], i);
}

}  // namespace
}  // namespace kelmor
