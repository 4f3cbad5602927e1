// kelmor-fake-update-host: serves an update folder for the development launcher.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/fake_update_host/fake_update_host.h"

namespace {

// Prints the problem and the usage to stderr, then exits with 2; noreturn, so callers need no
// return after it.
[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "kelmor-fake-update-host: %s\n"
                 "usage: kelmor-fake-update-host --root DIR [--port N] [--plain] [--cert PEM --key PEM] [--log-requests]\n",
                 problem);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    kelmor::tools::FakeUpdateHostOptions options;
    options.port = 47802;
    options.certificate_file = KELMOR_TEST_TLS_DIR "/server.pem";
    options.key_file = KELMOR_TEST_TLS_DIR "/server.key";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Returns the next argument and steps past it; a flag with nothing after it ends in usage.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage("a flag lacks its value");
            return argv[++i];
        };
        if (arg == "--root") {
            options.root = value();
        } else if (arg == "--port") {
            const std::string text = value();
            char* end = nullptr;
            const long port = std::strtol(text.c_str(), &end, 10);
            // Rejects empty text, trailing characters and out-of-range values, e.g. "80x" leaves
            // end at 'x'; 0 is allowed and lets the system pick.
            if (end == text.c_str() || *end != '\0' || port < 0 || port > 65535) usage("--port needs a port number");
            options.port = static_cast<int>(port);
        } else if (arg == "--plain") {
            options.tls = false;
        } else if (arg == "--cert") {
            options.certificate_file = value();
        } else if (arg == "--key") {
            options.key_file = value();
        } else if (arg == "--log-requests") {
            // Prints method and target of each request to stdout, flushed so a reader sees each
            // line at once.
            options.on_request = [](const kelmor::tools::RecordedRequest& request) {
                std::printf("request %s %s\n", request.method.c_str(), request.target.c_str());
                std::fflush(stdout);
            };
        } else {
            usage("unknown argument");
        }
    }
    // There is no default folder, so a missing --root ends in usage.
    if (options.root.empty()) usage("--root is required");
    try {
        // The constructor already binds and listens, or throws with the reason, caught below.
        kelmor::tools::FakeUpdateHost host(options);
        // Connections queue from here on; ./run and the tests wait for this line.
        std::printf("kelmor-fake-update-host listening on %s, serving %s (manifest %s)\n", host.origin().c_str(),
                    options.root.c_str(), host.manifest_url().c_str());
        std::fflush(stdout);
        // Serves on this thread; returns only when the server stops.
        host.serve();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelmor-fake-update-host: %s\n", e.what());
        return 1;
    }
    return 0;
}
