#pragma once
// The system's default handler for URLs and paths (the user's browser, the file manager).
#include <functional>
#include <string>

#include "platform/result.h"

namespace kelmor {

// Told that a handler which the opener had taken as started has failed after all; the text is
// the opening facility's own, worded as an early failure is.
using LateFailure = std::function<void(std::string error)>;

class Opener {
public:
    virtual ~Opener() = default;
    // Returns once the handler has been started or has refused; the error is the opening
    // facility's own text.
    virtual Result<void> open(const std::string& url_or_path) = 0;

    // As open(); besides, when open_watching has answered success for a handler that then
    // fails, late_failure is told so, once, on whichever thread learns of it (possibly before
    // open_watching returns). An opener that learns nothing after its answer never calls it.
    virtual Result<void> open_watching(const std::string& url_or_path, LateFailure /*late_failure*/) {
        return open(url_or_path);
    }
};

}  // namespace kelmor
