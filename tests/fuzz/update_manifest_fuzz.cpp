// libFuzzer target: the manifest reader over arbitrary bodies (as fetch_manifest hands them
// over, after UTF-8 repair, and raw). It must never crash, and every failure must carry the
// position suffix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text.h"
#include "update/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    for (const std::string& text : {kelmor::lossy_utf8(raw), std::string(raw)}) {
        const auto result = kelmor::read_update_manifest(text);
        if (!result && result.error().find(" at line ") == std::string::npos) std::abort();
        (void)kelmor::manifest_key_index(text);
    }
    return 0;
}
