#pragma once
// The system's default handler for URLs and paths (the user's browser, the file manager).
#include <string>

#include "platform/result.h"

namespace kelmor {

class Opener {
public:
    virtual ~Opener() = default;
    // Returns once the handler has been started or has refused; the error is the opening
    // facility's own text.
    virtual Result<void> open(const std::string& url_or_path) = 0;
};

}  // namespace kelmor
