#include "payload/embedded_engine.h"

// Defined by the generated assembler file around the `.incbin` of the payload.
extern "C" const std::byte kelmor_embedded_engine_begin[];
extern "C" const std::byte kelmor_embedded_engine_end[];

namespace kelmor {

std::span<const std::byte> embedded_engine_bytes() {
    return {kelmor_embedded_engine_begin, kelmor_embedded_engine_end};
}

}  // namespace kelmor
