// The start gates of the development executables (never of kelmor-launcher): with
// KELMOR_DEV_START_GATES naming a folder, the start holds at every point whose fifo is in that
// folder, named as below. There it creates "<name>.reached" beside the fifo and waits until a
// line is written into the fifo; then it goes on. A point without a fifo passes at once.
//   before-application  relocation  engine-start  extraction  page-load
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/start_gate.h"

namespace kelmor {
namespace {

const char* point_name(StartPoint point) {
    switch (point) {
        case StartPoint::BeforeApplication: return "before-application";
        case StartPoint::Relocation: return "relocation";
        case StartPoint::EngineStart: return "engine-start";
        case StartPoint::Extraction: return "extraction";
        case StartPoint::PageLoad: return "page-load";
    }
    return "unknown";
}

void hold_at_gate(StartPoint point) {
    const char* dir = std::getenv("KELMOR_DEV_START_GATES");
    if (dir == nullptr || *dir == '\0') return;
    const std::string fifo = std::string(dir) + "/" + point_name(point);
    struct stat info {};
    if (::stat(fifo.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
    // Open for reading and writing, which never blocks and keeps a line written before the
    // read below; only then is the arrival announced.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    const int reached = ::open((fifo + ".reached").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (reached >= 0) ::close(reached);
    for (char c = 0; c != '\n';) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    ::close(fd);
}

// Set while static objects are made, before main and before any thread.
[[maybe_unused]] const bool gate_set = (set_start_gate(hold_at_gate), true);

}  // namespace
}  // namespace kelmor
