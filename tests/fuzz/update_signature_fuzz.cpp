// libFuzzer target: the decoding and parsing in front of the signature check (strict base64,
// strict UTF-8, the minisign file and key readers), fed both as the manifest's value and as
// an already decoded signature file. Nothing may crash, and nothing random may verify.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/minisign.h"
#include "update/update_signature.h"

namespace {
// The development key (tests/data/minisign/update_test.pub).
constexpr std::string_view kKey = "RWTcCDXUOeuq8I2X9jGmYRnh4BpWDBflySMYNiJrxfUPh4HFZjTuBhB7";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto payload = std::as_bytes(std::span(data, size));

    // As the manifest's value.
    if (kelmor::verify_update_signature(payload, input, kKey)) std::abort();
    // As the signature file itself, wrapped the way the manifest carries it.
    const std::string wrapped = kelmor::base64_encode(std::span(data, size));
    if (kelmor::verify_update_signature(payload, wrapped, kKey)) std::abort();
    // The readers on their own.
    if (auto decoded = kelmor::base64_decode_strict(input)) {
        if (kelmor::base64_encode(std::span(reinterpret_cast<const unsigned char*>(decoded->data()), decoded->size())) !=
            input) {
            std::abort();  // strict decoding accepts only the canonical form
        }
    }
    (void)kelmor::parse_minisign_signature(input);
    (void)kelmor::decode_minisign_public_key(input);
    return 0;
}
