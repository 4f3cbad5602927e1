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

    // As open(); an xdg-open still running after the settle time that then exits with N other
    // than 0, or is ended by a signal, gives late_failure the text open() would have given
    // (xdg-open without a browser to start may give up only after several seconds). It is
    // told on the reaper's thread, or on the calling one when xdg-open ended just as the
    // settle time ran out.
    Result<void> open_watching(const std::string& url_or_path, LateFailure late_failure) override;

private:
    std::chrono::milliseconds settle_time_;
};

}  // namespace kelmor
