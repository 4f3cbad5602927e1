#pragma once
// The system's default handler on the Linux desktop: xdg-open, found on PATH.
#include <chrono>
#include <string>

#include "platform/opener.h"

namespace kelmor {

class XdgOpener : public Opener {
public:
    // How long open() waits for xdg-open to finish before it takes the handler as started.
    explicit XdgOpener(std::chrono::milliseconds settle_time = std::chrono::milliseconds(1500));

    // Success when xdg-open exits with 0 or is still running after the settle time (the
    // reaper collects it later); "xdg-open failed with exit status N" for a refusal; the
    // system's text when it cannot be started. It waits on the calling thread, so callers keep
    // it off the GUI thread.
    Result<void> open(const std::string& url_or_path) override;

private:
    std::chrono::milliseconds settle_time_;
};

}  // namespace kelmor
