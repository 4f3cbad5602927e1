/*
 * Builds the complete HTML page that the browser shows after a browser sign-in.
 * result_page_language picks one of four languages from an Accept-Language value, and texts_for
 * maps it to a title and a message. signin_result_page then writes these, the inline style, the
 * wordmark SVG and the check mark into one document. All of it comes from constant tables, so the
 * page loads nothing from elsewhere.
 */
#include "signin/signin_result_page.h"

#include "platform/text.h"
#include "signin/wordmark_paths.h"

namespace kelmor {
namespace {

struct PageTexts {
    std::string_view code;
    std::string_view title;
    std::string_view message;
};

// The English entry must stay at index 3, because texts_for falls back to kTexts[3] for any code
// not in the table.
constexpr PageTexts kTexts[] = {
    {"ko", "로그인 완료", "이 창을 닫고 KELMOR로 돌아가세요."},
    {"ja", "ログイン完了", "このウィンドウを閉じて KELMOR に戻ってください。"},
    {"zh", "登录成功", "您可以关闭此窗口，返回 KELMOR。"},
    {"en", "Signed in", "You can close this window and return to KELMOR."},
};

constexpr std::string_view kStyle =
    "*{margin:0;padding:0;box-sizing:border-box}\n"
    "html,body{height:100%}\n"
    "body{background:#0915FF;color:#fff;font-family:'SUIT','SUIT Variable','Apple SD Gothic Neo','Pretendard',"
    "-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;display:flex;align-items:center;"
    "justify-content:center;-webkit-font-smoothing:antialiased}\n"
    "main{text-align:center;padding:40px;animation:f .4s ease both}\n"
    ".mark{margin-bottom:28px}\n"
    ".row{display:inline-flex;align-items:center;gap:9px;margin-bottom:10px}\n"
    "h1{font-size:24px;font-weight:700;letter-spacing:-.02em}\n"
    "p{font-size:15px;line-height:1.5;color:rgba(255,255,255,.72);margin-top:8px}\n"
    "@keyframes f{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}\n";

constexpr std::string_view kCheckMark =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"22\" height=\"22\" viewBox=\"0 0 24 24\" fill=\"none\" "
    "aria-hidden=\"true\"><circle cx=\"12\" cy=\"12\" r=\"11\" fill=\"#fff\"/><path d=\"M7 12.5l3.2 3.2L17 9\" "
    "stroke=\"#0915FF\" stroke-width=\"2.4\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";

// Emits one white-filled path per entry of kWordmarkPaths inside a 212 by 19 SVG whose viewBox is
// kWordmarkViewBox.
std::string wordmark_svg() {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"212\" height=\"19\" viewBox=\"";
    svg += kWordmarkViewBox;
    svg += "\" fill=\"none\" aria-hidden=\"true\">";
    for (std::string_view d : kWordmarkPaths) {
        svg += "<path d=\"";
        svg += d;
        svg += "\" fill=\"#fff\"/>";
    }
    svg += "</svg>";
    return svg;
}

// Linear search by exact code; an unknown code gets the English texts.
const PageTexts& texts_for(std::string_view code) {
    for (const auto& t : kTexts) {
        if (t.code == code) return t;
    }
    return kTexts[3];
}

}  // namespace

std::string_view result_page_language(std::string_view accept_language) {
    // Only the item before the first comma counts; with no comma, find returns npos and the whole
    // value is used. For " KO-kr;q=0.9, en" the first item becomes "ko-kr;q=0.9", and its first
    // two bytes give "ko". An empty or one-byte value gives "en".
    const std::string first = ascii_lowercase(trim_unicode_white_space(accept_language.substr(0, accept_language.find(','))));
    if (first.size() >= 2) {
        const std::string_view prefix = std::string_view(first).substr(0, 2);
        for (std::string_view code : {"ko", "ja", "zh"}) {
            // Returns the table's own code string, which lives as long as the program.
            if (prefix == code) return texts_for(code).code;
        }
    }
    return "en";
}

std::string signin_result_page(std::string_view accept_language) {
    const PageTexts& t = texts_for(result_page_language(accept_language));
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"";
    page += t.code;
    page += "\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n<title>";
    page += t.title;
    page += " \u00B7 KELMOR</title>\n<style>\n";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n<main>\n<div class=\"mark\">";
    page += wordmark_svg();
    page += "</div>\n<div class=\"row\">";
    page += kCheckMark;
    page += "<h1>";
    page += t.title;
    page += "</h1></div>\n<p>";
    page += t.message;
    page += "</p>\n</main>\n</body>\n</html>\n";
    return page;
}

}  // namespace kelmor
