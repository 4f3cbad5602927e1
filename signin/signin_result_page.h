#pragma once
// The page that the browser shows when a browser sign-in has reached the launcher.
#include <string>
#include <string_view>

namespace kelmor {

// "ko", "ja", "zh" or "en" from an Accept-Language value: its first item, trimmed of Unicode
// white space and lower-cased (ASCII), decides by its first two bytes.
std::string_view result_page_language(std::string_view accept_language);

// The complete HTML document in the language of the Accept-Language value ("" when none).
std::string signin_result_page(std::string_view accept_language);

}  // namespace kelmor
