/*
 * Tests three small shell commands through fakes. open_signup is sent through command_dispatcher
 * as an InvokeCall whose reply callback fulfils a promise, and the URL it builds is read back from
 * the fake opener. open_folder is called directly with a FakeOpener. app_version is read from a
 * FakeApp whose config version is changed between the two checks. The signup helper builds a fresh
 * FakeApp on each call, so each case sees only the URLs it opened itself.
 */
#include "shell/small_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "shell/command_dispatcher.h"
#include "tests/support/fake_app.h"

namespace kelmor {
namespace {

using testing::FakeApp;

// What the page's open_signup call hands to the opener.
std::vector<std::string> opened_by_signup(const Json& args) {
    auto app = std::make_shared<FakeApp>();
    // The base URL has no trailing slash, and the expected URLs join it to the locale with a
    // single slash.
    app->config.account_service_base_url = "https://accounts.example.test";
    // The command answers from its task.
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    // The future is taken before dispatch, so an answer the command's task sends before this
    // thread starts waiting is still seen.
    auto answered = answer->get_future();
    // The dispatch itself only reports that open_signup was handled; the command's answer comes
    // through the callback alone.
    const bool handled = command_dispatcher(
        app, InvokeCall{"open_signup", args, [answer](Result<Json> result) { answer->set_value(std::move(result)); }});
    EXPECT_TRUE(handled);
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // A failed call becomes the string "rejected" through value_or, which never equals the JSON
    // null a successful open_signup answers with.
    EXPECT_EQ(answered.get().value_or("rejected"), Json(nullptr));
    return app->fake_opener.opened();
}

// Only the nine exact lower-case codes pass through. Any other case, whitespace, region suffix,
// path text, empty string, null or missing key falls back to ko; for example, EN yields
// .../ko/login?mode=signup.
TEST(OpenSignup, NineLocalesAsGivenEverythingElseKorean) {
    const std::pair<Json, std::string> cases[] = {
        {Json{{"locale", "ko"}}, "ko"},
        {Json{{"locale", "en"}}, "en"},
        {Json{{"locale", "ja"}}, "ja"},
        {Json{{"locale", "vi"}}, "vi"},
        {Json{{"locale", "th"}}, "th"},
        {Json{{"locale", "id"}}, "id"},
        {Json{{"locale", "ms"}}, "ms"},
        {Json{{"locale", "zh-tw"}}, "zh-tw"},
        {Json{{"locale", "zh-cn"}}, "zh-cn"},
        {Json{{"locale", "zh-TW"}}, "ko"},
        {Json{{"locale", "EN"}}, "ko"},
        {Json{{"locale", " en"}}, "ko"},
        {Json{{"locale", "en\n"}}, "ko"},
        {Json{{"locale", "es"}}, "ko"},
        {Json{{"locale", "ko-KR"}}, "ko"},
        {Json{{"locale", "zh"}}, "ko"},
        {Json{{"locale", "en/../../evil"}}, "ko"},
        {Json{{"locale", ""}}, "ko"},
        {Json{{"locale", nullptr}}, "ko"},
        {Json::object(), "ko"},
    };
    for (const auto& [args, locale] : cases) {
        EXPECT_EQ(opened_by_signup(args),
                  std::vector<std::string>{"https://accounts.example.test/" + locale + "/login?mode=signup"})
            << args.dump();
    }
}

TEST(OpenFolder, PathGoesToTheOpenerUnchanged) {
    testing::FakeOpener opener;
    // Empty, relative and nonexistent paths are all accepted, so open_folder checks nothing about
    // the path before handing it on.
    for (const std::string path : {"/home/kim/작업 폴더/", "", "relative/../x", "/no/such/folder"}) {
        EXPECT_TRUE(open_folder(opener, path).has_value());
    }
    EXPECT_EQ(opener.opened(),
              (std::vector<std::string>{"/home/kim/작업 폴더/", "", "relative/../x", "/no/such/folder"}));
}

TEST(AppVersion, IsThePackageVersionWithoutPrefix) {
    FakeApp app;
    // A FakeApp starts with version 1.3.7; the second check shows that pre-release and build parts
    // are kept as given.
    EXPECT_EQ(app_version(app), "1.3.7");
    app.config.version = "2.0.0-beta.1+build.5";
    EXPECT_EQ(app_version(app), "2.0.0-beta.1+build.5");
}

}  // namespace
}  // namespace kelmor
