// The window shell's plain rules: which request path serves which page file, how the page's
// arguments reach the dispatcher, and the second launch's message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "platform/qt/page_bridge.h"
#include "platform/qt/single_instance_guard.h"
#include "platform/qt/web_scheme.h"

namespace kelmor::qt {
namespace {

// Only a path starting with a single "/" and free of ".", "..", empty segments and backslashes
// maps under ":/web/"; "" and "/" map to index.html, and anything else gives no resource.
TEST(PageScheme, RequestPathsMapOnlyIntoThePageFolder) {
    struct Case {
        const char* path;
        std::optional<QString> resource;
    };
    const Case cases[] = {
        {"/index.html", QStringLiteral(":/web/index.html")},
        {"/", QStringLiteral(":/web/index.html")},
        {"", QStringLiteral(":/web/index.html")},
        {"/assets/index-c_jUt6vC.js", QStringLiteral(":/web/assets/index-c_jUt6vC.js")},
        {"/Logo_Kelmor.svg", QStringLiteral(":/web/Logo_Kelmor.svg")},
        {"/../kelmor-shell/launcher_shell.js", std::nullopt},
        {"/assets/../../qtwebchannel/qwebchannel.js", std::nullopt},
        {"/./index.html", std::nullopt},
        {"//index.html", std::nullopt},
        {"/assets\\..\\x", std::nullopt},
        {"index.html", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_resource_for(QString::fromUtf8(c.path)), c.resource) << c.path;
    }
}

// The type follows the file's extension; a name without a known extension gets
// application/octet-stream.
TEST(PageScheme, FilesGetTheTypesBrowsersNeedForModulesAndStyles) {
    EXPECT_EQ(mime_type_for(":/web/index.html"), "text/html");
    EXPECT_EQ(mime_type_for(":/web/assets/index-c_jUt6vC.js"), "text/javascript");
    EXPECT_EQ(mime_type_for(":/web/assets/index-DlO_B880.css"), "text/css");
    EXPECT_EQ(mime_type_for(":/web/Logo_Kelmor.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for(":/web/blob"), "application/octet-stream");
}

// A URL counts only with the same scheme and host, no port and no user info, as the rejected cases
// show.
TEST(PageScheme, OnlyTheEmbeddedOriginCounts) {
    EXPECT_TRUE(is_page_origin(page_start_url()));
    EXPECT_TRUE(is_page_origin(QUrl("kelmor://app/assets/x.js?v=1")));
    for (const char* other : {"kelmor://other/index.html", "kelmor://app:8080/index.html", "kelmor://user@app/",
                              "https://app/index.html", "file:///index.html", "about:blank"}) {
        EXPECT_FALSE(is_page_origin(QUrl(other))) << other;
    }
}

// Only a JSON object comes back parsed; any other input, including a valid non-object, comes back
// as the unchanged raw string.
TEST(CallArguments, OnlyAJsonObjectArrivesParsed) {
    auto object = read_call_arguments(R"({"orgId":"o1","n":2})");
    ASSERT_TRUE(std::holds_alternative<Json>(object));
    EXPECT_EQ(std::get<Json>(object).at("orgId"), "o1");
    // A zero byte or a byte-order mark is not part of JSON text; neither ends or starts one.
    using namespace std::string_literals;
    // The s literals keep the embedded zero byte, which a plain char pointer would cut off before
    // "junk".
    for (const std::string& raw : {""s, "null"s, "[1,2]"s, "\"text\""s, "42"s, "{broken"s, "{\"a\":1} trailing"s,
                                  "{\"a\":1}\0junk"s, "\xEF\xBB\xBF{\"a\":1}"s}) {
        auto args = read_call_arguments(raw);
        ASSERT_TRUE(std::holds_alternative<std::string>(args)) << raw;
        EXPECT_EQ(std::get<std::string>(args), raw);
    }
}

// The arguments include an empty one, quotes and non-ASCII text, all of which must survive the
// round trip.
TEST(SecondLaunchMessage, RoundTripsArgumentsAndFolder) {
    SecondLaunch launch{{"--flag", "값 with \"quotes\"", ""}, "/home/user/폴더"};
    const std::string line = encode_second_launch(launch);
    // The encoded message is one line ending in a line feed; decode takes the line without it.
    ASSERT_EQ(line.back(), '\n');
    auto decoded = decode_second_launch(line.substr(0, line.size() - 1));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->args, launch.args);
    EXPECT_EQ(decoded->cwd, launch.cwd);
}

// Refused are non-objects, args that is not an array of strings, cwd that is not a string or is
// missing, text after a zero byte, and a leading byte-order mark.
TEST(SecondLaunchMessage, AnythingElseIsRefused) {
    using namespace std::string_literals;
    for (const std::string& text : {""s, "{}"s, "[]"s, R"({"args":"a","cwd":"/"})"s, R"({"args":[1],"cwd":"/"})"s,
                                   R"({"args":[],"cwd":7})"s, R"({"args":[]})"s, "not json"s,
                                   "{\"args\":[],\"cwd\":\"/\"}\0junk"s, "\xEF\xBB\xBF{\"args\":[],\"cwd\":\"/\"}"s}) {
        EXPECT_FALSE(decode_second_launch(text)) << text;
    }
}

TEST(SingleInstanceName, IsPerUserAndLivesInThePrivateRuntimeFolderOnly) {
    const unsigned uid = ::getuid();
    const std::string base = "com.morvantic.pellicorlauncher-" + std::to_string(uid);
    // The user id is part of the name even when no runtime folder is given.
    EXPECT_NE(single_instance_name("id", 1000, nullptr), single_instance_name("id", 1001, nullptr));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    struct Case {
        const char* what;
        mode_t mode;
        const char* runtime_dir;  // nullptr: the temporary folder above
        std::string expected;
    };
    // The runtime folder is used only when it is an absolute path that exists and only its owner
    // may enter; every other case falls back to the bare name.
    const Case cases[] = {
        {"private folder", 0700, nullptr, folder + "/" + base},
        {"folder others can read", 0755, nullptr, base},
        {"no runtime folder", 0700, "", base},
        {"relative path", 0700, "relative/dir", base},
        {"missing folder", 0700, "/nonexistent/kelmor-runtime", base},
    };
    for (const Case& c : cases) {
        ::chmod(folder.c_str(), c.mode);
        EXPECT_EQ(single_instance_name("com.morvantic.pellicorlauncher", uid, c.runtime_dir ? c.runtime_dir : folder.c_str()),
                  c.expected)
            << c.what;
    }
    // The folder belongs to the current user, so for a different user id it is not used even
    // though it is private.
    EXPECT_EQ(single_instance_name("com.morvantic.pellicorlauncher", uid + 1, folder.c_str()),
              "com.morvantic.pellicorlauncher-" + std::to_string(uid + 1))
        << "a folder of another user";
}

}  // namespace
}  // namespace kelmor::qt
