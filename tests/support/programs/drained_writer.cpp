// Writes each argument to standard output and, before the next one, waits until the pipe
// behind it is empty: the reader at the other end has then taken everything written so far in
// reads of its own. Tests start it to decide how a child's output is cut into reads, which a
// sleep between writes only makes likely.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool write_all(const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool wait_until_taken() {
    for (;;) {
        int queued = 0;
        if (::ioctl(STDOUT_FILENO, FIONREAD, &queued) != 0) return false;
        if (queued == 0) return true;
        ::usleep(1000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!write_all(argv[i], std::strlen(argv[i]))) return 1;
        if (i + 1 < argc && !wait_until_taken()) return 2;
    }
    return 0;
}
