// The listener's reading of the browser's redirect and the page it answers with.
#include <gtest/gtest.h>

#include "platform/percent.h"
#include "signin/callback_query.h"
#include "signin/signin_result_page.h"
#include "signin/wordmark_paths.h"

namespace kelmor {
namespace {

// Each case is a request target, a key and the raw, never percent-decoded value expected for it.
// The cases show how the value is found. The query starts after the first '?' and stops at the
// next one, so "/cb?ott=1?x" gives "1" while "/cb?a=1?ott=2" gives nothing. Pairs are split on
// '&', and empty pairs are skipped. Keys must match exactly and by case. The value is everything
// after the first '='. A key without '=' does not count. The first match wins.
TEST(CallbackQuery, ValueOfTheKeyInTheTargetsQuery) {
    struct Case {
        const char* target;
        const char* key;
        // std::nullopt means the key was not found, which differs from "", where the key is
        // present with an empty value as in "/?ott=".
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"/?code=4%2F0Ab&scope=email", "code", "4%2F0Ab"},
        {"/?ott=4%2F0Ab", "ott", "4%2F0Ab"},
        {"/?ott", "ott", std::nullopt},
        {"/?ott=", "ott", ""},
        {"/?state=1&ott=a=b", "ott", "a=b"},
        {"/?ott=1&ott=2", "ott", "1"},
        {"/?ott&ott=2", "ott", "2"},
        {"/?OTT=1", "ott", std::nullopt},
        {"/x/y?ott=1", "ott", "1"},
        {"/cb?a=1?ott=2", "ott", std::nullopt},
        {"/cb?ott=1?x", "ott", "1"},
        {"/", "ott", std::nullopt},
        {"/ott=1", "ott", std::nullopt},
        {"?ott=x", "ott", "x"},
        {"/?&&ott=z&", "ott", "z"},
        {"/?xott=1&ottx=2", "ott", std::nullopt},
        {"/?%6Ftt=1", "ott", std::nullopt},  // keys are not decoded
    };
    // Presence is always compared; the contents are compared only when both sides hold a value,
    // since dereferencing an empty optional is not allowed.
    for (const auto& c : cases) {
        auto got = callback_query_value(c.target, c.key);
        EXPECT_EQ(got.has_value(), c.value.has_value()) << c.target;
        if (got && c.value) {
            EXPECT_EQ(std::string(*got), *c.value) << c.target;
        }
    }
}

// Well-formed escapes are decoded, with either case of hex digit, and '+' stays as it is.
// Malformed escapes such as "%zz", "%4" or a trailing '%' pass through untouched. When the decoded
// bytes are not valid UTF-8, as with "%FF" or "%C3%28", the whole raw value comes back unchanged
// rather than partly decoded. In "%%41" the first '%' is kept and decoding resumes at the second,
// giving "%A". "%00" is valid UTF-8 and decodes to a NUL byte.
TEST(CallbackQuery, GoogleValueIsPercentDecodedUnlessThatIsNotUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"4%2F0Ab", "4/0Ab"},   {"a+b", "a+b"},         {"%zz", "%zz"},       {"%4", "%4"},
        {"a%", "a%"},           {"%FF", "%FF"},         {"%e2%82%ac", "\xE2\x82\xAC"},
        {"%2f%2F", "//"},       {"%%41", "%A"},         {"%C3%28", "%C3%28"}, {"", ""},
        {"%00", std::string(1, '\0')},
    };
    for (const auto& [raw, decoded] : cases) EXPECT_EQ(decode_google_callback_value(raw), decoded) << raw;
}

// The header name is matched without regard to case but must be exact in length and punctuation.
// The value comes from the first matching header even when a later one differs. No match, or no
// headers at all, gives "".
TEST(CallbackQuery, AcceptLanguageNameAndTheFirstSuchHeader) {
    EXPECT_TRUE(is_accept_language("accept-language"));
    EXPECT_TRUE(is_accept_language("ACCEPT-LANGUAGE"));
    EXPECT_TRUE(is_accept_language("Accept-Language"));
    EXPECT_FALSE(is_accept_language("accept_language"));
    EXPECT_FALSE(is_accept_language("accept-languag"));
    EXPECT_FALSE(is_accept_language("accept-languages"));
    EXPECT_EQ(accept_language_value({{"Host", "x"}, {"ACCEPT-LANGUAGE", "ja"}, {"accept-language", "ko"}}), "ja");
    EXPECT_EQ(accept_language_value({{"Accept-Languages", "ja"}}), "");
    EXPECT_EQ(accept_language_value({}), "");
}

// Only letters, digits and "-._~" stay as they are. '+', '&', '=' and each byte of a multi-byte
// UTF-8 character become %XX with upper-case hex, so the three bytes at the end become three
// escapes.
TEST(PercentEncode, OnlyUnreservedBytesStayAndHexIsUpperCase) {
    EXPECT_EQ(percent_encode_component("http://127.0.0.1:51234/"), "http%3A%2F%2F127.0.0.1%3A51234%2F");
    EXPECT_EQ(percent_encode_component("openid email profile"), "openid%20email%20profile");
    EXPECT_EQ(percent_encode_component("AZaz09-._~+&=\xEC\x95\x88"), "AZaz09-._~%2B%26%3D%EC%95%88");
}

TEST(ResultPage, LanguageFromTheFirstItemOfAcceptLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"ko-KR,ko;q=0.9,en;q=0.8", "ko"}, {"en-US,ko;q=0.9", "en"}, {"zh-TW", "zh"},
        {"  JA  ", "ja"},                  {"j", "en"},             {"", "en"},
        {"kok", "ko"},                     {"\u3000ZH-cn", "zh"},   {",ko", "en"},
        {"fr, ko", "en"},                  {"k o", "en"},           {"\xFF" "ko", "en"},
    };
    // Each case is checked twice, through result_page_language and through the lang attribute of
    // the full page, so the page must make the same choice.
    for (const auto& [header, code] : cases) {
        EXPECT_EQ(result_page_language(header), code) << header;
        EXPECT_NE(signin_result_page(header).find(std::string("<html lang=\"") + code + "\">"), std::string::npos)
            << header;
    }
}

// Each language's code is passed here as the whole Accept-Language value, which the test above
// shows resolves to that same language.
TEST(ResultPage, TextsOfEachLanguage) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"ko", "로그인 완료", "이 창을 닫고 KELMOR로 돌아가세요."},
        {"ja", "ログイン完了", "このウィンドウを閉じて KELMOR に戻ってください。"},
        {"zh", "登录成功", "您可以关闭此窗口，返回 KELMOR。"},
        {"en", "Signed in", "You can close this window and return to KELMOR."},
    };
    for (const auto& [code, title, message] : cases) {
        const std::string page = signin_result_page(code);
        // The title appears twice: with " · KELMOR" appended inside <title>, and alone inside
        // <h1>.
        EXPECT_NE(page.find(std::string("<title>") + title + " \u00B7 KELMOR</title>"), std::string::npos) << code;
        EXPECT_NE(page.find(std::string("<h1>") + title + "</h1>"), std::string::npos) << code;
        EXPECT_NE(page.find(std::string("<p>") + message + "</p>"), std::string::npos) << code;
    }
}

TEST(ResultPage, DocumentStructureStyleAndImages) {
    const std::string page = signin_result_page("en");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 40);
    for (const char* part : {
             "<meta charset=\"utf-8\">",
             "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">",
             "\n*{margin:0;padding:0;box-sizing:border-box}\n",
             "\nhtml,body{height:100%}\n",
             "\nbody{background:#0915FF;color:#fff;font-family:'SUIT','SUIT Variable','Apple SD Gothic Neo',"
             "'Pretendard',-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;display:flex;"
             "align-items:center;justify-content:center;-webkit-font-smoothing:antialiased}\n",
             "\nmain{text-align:center;padding:40px;animation:f .4s ease both}\n",
             "\n.mark{margin-bottom:28px}\n",
             "\n.row{display:inline-flex;align-items:center;gap:9px;margin-bottom:10px}\n",
             "\nh1{font-size:24px;font-weight:700;letter-spacing:-.02em}\n",
             "\np{font-size:15px;line-height:1.5;color:rgba(255,255,255,.72);margin-top:8px}\n",
             "\n@keyframes f{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}\n",
             "<main>\n<div class=\"mark\"><svg",
             "width=\"212\" height=\"19\" viewBox=\"0 0 2453 220\" fill=\"none\" aria-hidden=\"true\">",
             "</svg></div>\n<div class=\"row\"><svg",
             "width=\"22\" height=\"22\" viewBox=\"0 0 24 24\" fill=\"none\" aria-hidden=\"true\">"
             "<circle cx=\"12\" cy=\"12\" r=\"11\" fill=\"#fff\"/><path d=\"M7 12.5l3.2 3.2L17 9\" stroke=\"#0915FF\" "
             "stroke-width=\"2.4\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg><h1>",
         }) {
        // Each part only has to appear somewhere in the page; neither their order nor how often
        // they appear is checked.
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    std::size_t white_paths = 0;
    // Each search restarts one byte past the last match, so every occurrence of the closing of a
    // white-filled element is counted exactly once.
    for (std::size_t at = page.find("\" fill=\"#fff\"/>"); at != std::string::npos; at = page.find("\" fill=\"#fff\"/>", at + 1))
        ++white_paths;
    EXPECT_EQ(white_paths, kWordmarkPaths.size() + 1);  // six letters and the check mark's circle
    // Each wordmark path's d attribute must appear verbatim, so changing kWordmarkPaths changes
    // the page too.
    for (auto d : kWordmarkPaths) EXPECT_NE(page.find(std::string("<path d=\"") + std::string(d) + "\""), std::string::npos);
}

}  // namespace
}  // namespace kelmor
