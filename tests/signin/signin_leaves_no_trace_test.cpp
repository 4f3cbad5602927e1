// What a sign-in receives (the session token, the e-mail address, the name) goes only into the
// command's answer: it is neither logged (with the logging facade's category switched on), nor
// printed, nor written to any file under the user's folders.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "signin/signin_commands.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace kelmor {
namespace {

namespace fs = std::filesystem;
using testing::FakeAccountService;

// The three values are distinctive enough that finding any of them in a log, in output or in a
// file can only mean it leaked. The non-ASCII name is searched for as its UTF-8 bytes.
constexpr const char* kToken = "tok-7d1c0e5b-unique-session-token";
constexpr const char* kEmail = "trace-check@kelmor.test";
constexpr const char* kName = "추적 확인";

// Five user-folder variables are pointed into one temporary folder. Anything the commands write
// under the user's folders therefore lands where files_holding_secrets can scan it.
class SignInLeavesNoTrace : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders are created before the variables point at them, so each path exists when the
        // code under test uses it.
        for (const char* dir : {"home", "localappdata", "xdg-data", "xdg-cache", "tmp"}) fs::create_directories(home_ / dir);
        const std::pair<const char*, const char*> vars[] = {{"HOME", "home"},
                                                            {"LOCALAPPDATA", "localappdata"},
                                                            {"XDG_DATA_HOME", "xdg-data"},
                                                            {"XDG_CACHE_HOME", "xdg-cache"},
                                                            {"TMPDIR", "tmp"}};
        for (const auto& [name, dir] : vars) {
            // Only variables that were already set are saved. TearDown first unsets all five, so
            // variables that were absent before the test stay absent afterward.
            if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
            ::setenv(name, (home_ / dir).c_str(), 1);
        }
    }
    void TearDown() override {
        for (const char* name : {"HOME", "LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Every file below the temporary user folders that holds one of the received values.
    std::vector<std::string> files_holding_secrets() const {
        std::vector<std::string> found;
        // One path is added for each secret a file holds, so a file with two secrets appears
        // twice. An empty vector means no file holds any of them.
        for (const auto& entry : fs::recursive_directory_iterator(home_)) {
            if (!entry.is_regular_file()) continue;
            const std::string bytes = testing::read_file(entry.path());
            for (const char* secret : {kToken, kEmail, kName}) {
                if (bytes.find(secret) != std::string::npos) found.push_back(entry.path().string());
            }
        }
        return found;
    }

    // folder_ must be declared before home_ because members are initialized in declaration order,
    // and home_ reads folder_.path().
    testing::TempFolder folder_{"kelmor-no-trace"};
    const fs::path home_ = folder_.path();
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(SignInLeavesNoTrace, TokenEmailAndNameReachOnlyTheAnswer) {
    // The same reply carrying all three secrets is served for verify and for login, so any echo of
    // it by either command would show up.
    FakeAccountService service(testing::Transport::tls);
    const std::string reply = std::string(R"({"jwt":")") + kToken + R"(","user":{"email":")" + kEmail +
                              R"(","name":")" + kName + R"("},"password_set":true})";
    service.reply("POST", "/api/auth/email/verify", {200, reply});
    service.reply("POST", "/api/auth/password/login", {200, reply});
    // The error reply carries the token as its error text, which checks that a failing call also
    // hands it only to its answer.
    service.reply("POST", "/api/auth/email/request", {400, std::string(R"({"error":")") + kToken + R"("})"});

    // Capture of the log, standard output and standard error starts before the three calls and
    // ends right after them, so everything those calls emit is caught.
    testing::CapturedLog log;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto verified = email_login_verify(service.settings(), kEmail, "123456", std::nullopt);
    const auto password = password_login(service.settings(), kEmail, "pw");
    const auto refused = email_login_request(service.settings(), kEmail, "ko", std::nullopt);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->jwt, kToken);
    ASSERT_TRUE(password) << password.error();
    EXPECT_EQ(password->email, kEmail);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kToken);  // the service's error text is the answer, nothing else

    // Every record is checked against every secret, and a failure names the record that leaked.
    for (const auto& record : log.taken()) {
        for (const char* secret : {kToken, kEmail, kName}) {
            EXPECT_EQ(record.text.find(secret), std::string::npos) << "logged: " << record.text;
        }
    }
    for (const char* secret : {kToken, kEmail, kName}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << "printed on standard output";
        EXPECT_EQ(err.find(secret), std::string::npos) << "printed on standard error";
    }
    // The result is compared with an empty vector, so a failure lists every file that holds a
    // secret.
    EXPECT_EQ(files_holding_secrets(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelmor
