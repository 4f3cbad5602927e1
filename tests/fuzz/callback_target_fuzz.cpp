// The loopback listener's reading of whatever a browser (or anything else on this machine)
// sends: the request target's query rule, both value rules, the language header and the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/percent.h"
#include "platform/text.h"
#include "signin/callback_query.h"
#include "signin/signin_result_page.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    for (std::string_view key : {"code", "ott"}) {
        auto value = kelmor::callback_query_value(input, key);
        if (!value) continue;
        // The value is a piece of the target, after the key and "=".
        require(value->data() >= input.data() && value->data() + value->size() <= input.data() + input.size());
        require(input.substr(0, static_cast<std::size_t>(value->data() - input.data())).ends_with(std::string(key) + "="));
        const std::string google = kelmor::decode_google_callback_value(*value);
        require(kelmor::is_valid_utf8(google) || google == *value);
        require(google.size() <= value->size());
    }

    // Encoding then decoding gives the bytes back.
    require(kelmor::percent_decode_lenient(kelmor::percent_encode_component(input)) == input);

    const std::string_view code = kelmor::result_page_language(input);
    require(code == "ko" || code == "ja" || code == "zh" || code == "en");
    const std::string page = kelmor::signin_result_page(input);
    require(page.find(std::string("<html lang=\"") + std::string(code) + "\">") != std::string::npos);
    require(kelmor::is_valid_utf8(page));

    if (size == 15) (void)kelmor::is_accept_language(input);
    return 0;
}
