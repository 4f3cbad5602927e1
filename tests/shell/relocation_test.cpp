#include "shell/relocation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "platform/os.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using kelmor::testing::read_file;

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A copy of this test program started by the relocation (and the program started here from
// the old folder) runs this before any test: it performs the real move of this process, and a
// launcher that did not move writes where it runs from and with how many arguments.
const bool kRelocationProbe = [] {
    const char* marker = std::getenv("KELMOR_RELOCATION_PROBE");
    if (marker == nullptr) return false;
    kelmor::relocate_from_old_root();
    const std::string cmdline = read_file("/proc/self/cmdline");
    const auto argc = std::count(cmdline.begin(), cmdline.end(), '\0');
    const auto exe = kelmor::current_exe();
    std::ofstream(marker, std::ios::binary) << (exe ? exe->native() : "?") << '\n' << argc << '\n';
    std::_Exit(0);
}();

}  // namespace

namespace kelmor {
namespace {

// Every file and folder under root with its bytes, to see exactly what a run touched.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).native();
        tree[name] = entry.is_directory() ? "<dir>" : read_file(entry.path());
    }
    return tree;
}

class Relocation : public ::testing::Test {
public:
    Relocation() {
        root = folder.path();
        local = root / "Local";
        old_root = local / "pellicor";
        app_root = local / "KELMOR";
        exe = old_root / "Launcher.exe";
        write_file(exe, launcher_bytes);
    }

    RelocationInputs inputs() {
        RelocationInputs in;
        in.local_app_data = local.native();
        in.exe = exe;
        in.pid = 77;
        in.start = [this](const fs::path& program) -> Result<void> {
            started.push_back(program);
            return start_answer;
        };
        in.exit = [this](int code) { exits.push_back(code); };
        return in;
    }

    kelmor::testing::TempFolder folder{"kelmor-relocation"};
    fs::path root, local, old_root, app_root, exe;
    const std::string launcher_bytes = std::string("\x7f" "ELF launcher\0bytes", 19);
    std::vector<fs::path> started;
    std::vector<int> exits;
    Result<void> start_answer;
};

TEST_F(Relocation, MovesTheLauncherStartsTheCopyAndExitsWithZero) {
    const auto before = snapshot(root);
    relocate_from_old_root(inputs());

    EXPECT_EQ(started, std::vector<fs::path>{app_root / "Launcher.exe"});
    EXPECT_EQ(exits, std::vector<int>{0});
    auto expected = before;
    expected["Local/KELMOR"] = "<dir>";
    expected["Local/KELMOR/Launcher.exe"] = launcher_bytes;
    const std::string l = local.native();
    expected["Local/KELMOR/.relocate.json"] = "{\"oldRoot\":\"" + l + "/pellicor\",\"oldExe\":\"" + l +
                                              "/pellicor/Launcher.exe\",\"newExe\":\"" + l +
                                              "/KELMOR/Launcher.exe\"}";
    EXPECT_EQ(snapshot(root), expected) << "only the copy and the record are new; the old launcher stays";
    EXPECT_EQ(fs::status(app_root / "Launcher.exe").permissions(), fs::status(exe).permissions());
}

// Told to end while it moves (a termination signal), the launcher completes the move, record
// included, but starts no copy, and ends with 0.
TEST_F(Relocation, ToldToEndItCompletesTheMoveStartsNoCopyAndExitsWithZero) {
    auto in = inputs();
    in.told_to_end = [] { return true; };
    relocate_from_old_root(in);

    EXPECT_TRUE(started.empty());
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(read_file(app_root / "Launcher.exe"), launcher_bytes);
    EXPECT_TRUE(fs::exists(app_root / ".relocate.json"));
    EXPECT_FALSE(fs::exists(app_root / "Launcher.exe.reloc-77.tmp"));
}

TEST_F(Relocation, RecordDoublesBackslashesEscapesQuotesAndKeepsHangul) {
    local = root / "홍길동 \"q\"\\\tx";
    old_root = local / "pellicor";
    app_root = local / "KELMOR";
    exe = old_root / "L\\ \"1\".exe";
    write_file(exe, launcher_bytes);

    relocate_from_old_root(inputs());

    const std::string r = root.native();
    EXPECT_EQ(read_file(app_root / ".relocate.json"),
              "{\"oldRoot\":\"" + r + "/홍길동 \\\"q\\\"\\\\\\tx/pellicor\",\"oldExe\":\"" + r +
                  "/홍길동 \\\"q\\\"\\\\\\tx/pellicor/L\\\\ \\\"1\\\".exe\",\"newExe\":\"" + r +
                  "/홍길동 \\\"q\\\"\\\\\\tx/KELMOR/L\\\\ \\\"1\\\".exe\"}");
    EXPECT_EQ(exits, std::vector<int>{0});
}

// A later move replaces the copy whatever it is, truncates the older record and a temporary
// file this process id left behind.
TEST_F(Relocation, RepeatedMoveReplacesCopyAndRecordWhole) {
    write_file(app_root / "Launcher.exe", std::string(5000, 'o'));
    write_file(app_root / ".relocate.json", std::string(4096, ' ') + "old record");
    write_file(app_root / "Launcher.exe.reloc-77.tmp", "stale");

    relocate_from_old_root(inputs());

    EXPECT_EQ(read_file(app_root / "Launcher.exe"), launcher_bytes);
    EXPECT_EQ(read_file(app_root / ".relocate.json").substr(0, 12), "{\"oldRoot\":\"");
    EXPECT_EQ(read_file(app_root / ".relocate.json").back(), '}');
    EXPECT_FALSE(fs::exists(app_root / "Launcher.exe.reloc-77.tmp"));
    EXPECT_EQ(exits, std::vector<int>{0});
}

// The folder comparison ignores letter case and trailing backslashes, the join does not
// double a separator the value already ends with, and both sides are compared with their links
// and "." segments resolved: the kernel names the running executable that way, whatever way
// LOCALAPPDATA reaches the folder.
TEST_F(Relocation, RecognisesTheOldFolderHoweverItIsSpelledOrReached) {
    struct Case {
        const char* what;
        std::string local_value;
        fs::path exe_dir;  // relative to the test folder
        std::function<void(const fs::path& root)> arrange = [](const fs::path&) {};
    };
    const auto link = [](std::string from, std::string to) {
        return [from, to](const fs::path& root) { fs::create_directory_symlink(root / to, root / from); };
    };
    const Case cases[] = {
        {"upper-case folder", "Local", "Local/PELLICOR"},
        {"upper-case value", "LOCAL", "local/pellicor"},
        {"trailing backslashes", "Local", "Local/pellicor\\\\\\"},
        {"value ending in a slash", "Local/", "Local/pellicor"},
        {"value reached through a link", "Home/Local", "Real/Local/pellicor", link("Home", "Real")},
        {"value that is a link", "LinkedLocal", "Local/pellicor", link("LinkedLocal", "Local")},
        {"old folder itself a link", "Local", "Elsewhere/old", [](const fs::path& root) {
             fs::create_directories(root / "Local");
             fs::create_directory_symlink(root / "Elsewhere/old", root / "Local/pellicor");
         }},
        {"value with a dot segment", "Local/./x/..", "Local/pellicor"},
        {"value with a doubled slash", "Local//", "Local/pellicor"},
        {"executable's folder spelled with a dot segment", "Local", "Local/pellicor/."},
        {"executable reached through a link", "Local", "Local/linked",
         [](const fs::path& root) {
             fs::create_directories(root / "Local/pellicor");
             fs::create_directory_symlink(root / "Local/pellicor", root / "Local/linked");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
        fs::create_directories(root / "Real");
        fs::create_directories(root / "Local/x");
        c.arrange(root);
        fs::create_directories(root / c.exe_dir);
        local = root / c.local_value;
        exe = root / c.exe_dir / "Launcher.exe";
        write_file(exe, launcher_bytes);
        started.clear();
        exits.clear();

        relocate_from_old_root(inputs());

        const fs::path copy = local / "KELMOR" / "Launcher.exe";
        EXPECT_EQ(started, std::vector<fs::path>{copy});
        EXPECT_EQ(read_file(copy), launcher_bytes);
        EXPECT_EQ(exits, std::vector<int>{0});
    }
}

TEST_F(Relocation, EveryOtherLauncherStaysAndTouchesNothing) {
    struct Case {
        const char* what;
        std::function<void(Relocation&, RelocationInputs&)> arrange;
    };
    const Case cases[] = {
        {"no LOCALAPPDATA", [](Relocation&, RelocationInputs& in) { in.local_app_data.reset(); }},
        {"executable path unknown", [](Relocation&, RelocationInputs& in) { in.exe = fail("no exe"); }},
        {"running from elsewhere",
         [](Relocation& t, RelocationInputs& in) {
             in.exe = t.root / "elsewhere" / "Launcher.exe";
             write_file(*in.exe, t.launcher_bytes);
         }},
        {"running from the application root",
         [](Relocation& t, RelocationInputs& in) {
             in.exe = t.app_root / "Launcher.exe";
             write_file(*in.exe, t.launcher_bytes);
         }},
        {"running from a sibling of the old folder",
         [](Relocation& t, RelocationInputs& in) {
             in.exe = t.local / "pellicor2" / "Launcher.exe";
             write_file(*in.exe, t.launcher_bytes);
         }},
        {"running from a link to the old folder's parent",
         [](Relocation& t, RelocationInputs& in) {
             fs::create_directory_symlink(t.local, t.local / "up");
             in.exe = t.local / "up" / "Launcher.exe";
             write_file(*in.exe, t.launcher_bytes);
         }},
        // The copy would land on the running executable itself.
        {"application root a link to the old folder",
         [](Relocation& t, RelocationInputs&) { fs::create_directory_symlink(t.old_root, t.app_root); }},
        {"executable gone", [](Relocation& t, RelocationInputs& in) { in.exe = t.old_root / "Gone.exe"; }},
        {"a file where the application root belongs",
         [](Relocation& t, RelocationInputs&) { write_file(t.app_root, "in the way"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(local);
        write_file(exe, launcher_bytes);
        started.clear();
        exits.clear();
        RelocationInputs in = inputs();
        c.arrange(*this, in);
        const auto before = snapshot(root);

        relocate_from_old_root(in);

        EXPECT_EQ(snapshot(root), before);
        EXPECT_TRUE(started.empty());
        EXPECT_TRUE(exits.empty());
    }
}

// A copy that cannot replace what stands at its place goes away; this launcher starts from
// the old folder.
TEST_F(Relocation, FailedRenameRemovesTheTemporaryCopy) {
    write_file(app_root / "Launcher.exe" / "busy", "a folder that cannot be replaced");
    const auto before = snapshot(root);

    relocate_from_old_root(inputs());

    EXPECT_EQ(snapshot(root), before);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(exits.empty());
}

TEST_F(Relocation, CopyAndRecordStayWhenTheStartFails) {
    start_answer = fail("Permission denied (os error 13)");
    relocate_from_old_root(inputs());

    EXPECT_EQ(started.size(), 1u);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(read_file(app_root / "Launcher.exe"), launcher_bytes);
    EXPECT_TRUE(fs::exists(app_root / ".relocate.json"));
}

// Linux would let the move delete and replace the file of a copy that runs; it is left alone
// as where the move comes from, and this launcher starts from the old folder (to hand over).
TEST_F(Relocation, ARunningCopyInTheApplicationRootStays) {
    const fs::path copy = app_root / "Launcher.exe";
    fs::create_directories(app_root);
    fs::copy_file("/bin/sleep", copy);
    std::string program = copy.native();
    std::string forever = "infinity";
    char* argv[] = {program.data(), forever.data(), nullptr};
    pid_t pid = 0;
    // The start returns once the program runs from its file.
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    const std::string running_bytes = read_file(copy);
    const auto before = snapshot(root);

    relocate_from_old_root(inputs());

    EXPECT_EQ(snapshot(root), before) << "nothing written: no copy, no record, no temporary file";
    EXPECT_EQ(read_file(fs::path("/proc") / std::to_string(pid) / "exe"), running_bytes);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(exits.empty());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    // Once it has ended, the next launch from the old folder moves.
    relocate_from_old_root(inputs());
    EXPECT_EQ(read_file(copy), launcher_bytes);
    EXPECT_EQ(exits, std::vector<int>{0});
}

// The real move of a real process: a copy of this test program in the old folder moves
// itself, starts its copy without arguments and ends with 0; the copy, no longer in the old
// folder, stays and reports. The kernel names the executable with links resolved, so the move
// also happens when LOCALAPPDATA reaches the folder through a link.
TEST_F(Relocation, RealLauncherMovesItselfAndItsCopyRuns) {
    const auto self = current_exe();
    ASSERT_TRUE(self.has_value());
    fs::create_directory_symlink(local, root / "Linked");
    for (const fs::path& value : {local, root / "Linked"}) {
        SCOPED_TRACE(value.native());
        fs::remove_all(app_root);
        exe = old_root / self->filename();
        fs::copy_file(*self, exe, fs::copy_options::overwrite_existing);
        const fs::path marker = root / "marker";
        fs::remove(marker);

        std::vector<std::string> env_texts = {"LOCALAPPDATA=" + value.native(),
                                              "KELMOR_RELOCATION_PROBE=" + marker.native()};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            if (!entry.starts_with("LOCALAPPDATA=") && !entry.starts_with("KELMOR_RELOCATION_PROBE=")) {
                env_texts.emplace_back(entry);
            }
        }
        std::vector<char*> envp;
        for (auto& text : env_texts) envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string program = exe.native();
        std::string filter = "--gtest_filter=NoSuchTest";
        char* argv[] = {program.data(), filter.data(), nullptr};

        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);

        // The copy is no child of this test: its report is waited for (the deadline only ends a
        // broken build).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read_file(marker).find('\n', read_file(marker).find('\n') + 1) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(read_file(marker), (app_root / self->filename()).native() + "\n1\n")
            << "the copy in the application root runs, started without arguments";
        EXPECT_TRUE(fs::exists(app_root / ".relocate.json"));
        EXPECT_EQ(fs::file_size(app_root / self->filename()), fs::file_size(*self));
    }
}

TEST(NormalizeDir, LowerCasesAndDropsTrailingBackslashesOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Users\\Kim\\AppData\\Local\\pellicor", "c:\\users\\kim\\appdata\\local\\pellicor"},
        {"C:\\Users\\Kim\\AppData\\Local\\PELLICOR\\\\\\", "c:\\users\\kim\\appdata\\local\\pellicor"},
        {"C:/Users/Kim/", "c:/users/kim/"},
        {"/home/Kim/./A/../B", "/home/kim/./a/../b"},
        {"\\\\", ""},
        {"\\x\\\\y\\", "\\x\\\\y"},
        {"ÄÖÜ ΣΑ АБВ", "äöü σα абв"},
        {"İ", "i\xCC\x87"},
        {"홍길동\\", "홍길동"},
        {"Ⅻ Ⓐ Ａ 𐐀", "ⅻ ⓐ ａ 𐐨"},
        {"/tmp/\xFFX", "/tmp/\xEF\xBF\xBDx"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(normalize_dir(path), expected) << path;
}

TEST(JsonStringLiteral, EscapesExactlyFiveCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"C:\\Users\\A", "\"C:\\\\Users\\\\A\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("\x01\x1f\x7f/\0", 5), std::string("\"\x01\x1f\x7f/\0\"", 7)},
        {"홍길동 é \xF0\x9F\x98\x80", "\"홍길동 é \xF0\x9F\x98\x80\""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(json_string_literal(text), expected) << text;
}

TEST_F(Relocation, HasExpectedSizeFollowsLinksAndFailsClosed) {
    fs::create_symlink(exe, root / "link");
    EXPECT_TRUE(has_expected_size(exe, launcher_bytes.size()));
    EXPECT_FALSE(has_expected_size(exe, launcher_bytes.size() - 1));
    EXPECT_TRUE(has_expected_size(root / "link", launcher_bytes.size()));
    EXPECT_FALSE(has_expected_size(root / "missing", 0));
    fs::create_symlink(root / "missing", root / "dangling");
    EXPECT_FALSE(has_expected_size(root / "dangling", 0));
}

}  // namespace
}  // namespace kelmor
