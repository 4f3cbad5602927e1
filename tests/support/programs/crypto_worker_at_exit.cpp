// A process that ends while a worker thread still uses OpenSSL, as the launcher ends while a
// detached task is inside a request or a digest: the worker hashes once, main() returns, and
// the worker hashes and draws again only while the process runs its exit handlers, after every
// handler registered later than this program's own. Ends with 0 when that is safe.
#include <cstdlib>
#include <semaphore>
#include <thread>

#include "platform/digest.h"

namespace {
std::binary_semaphore hashed{0};
std::binary_semaphore go_on{0};
std::thread worker;
}  // namespace

int main() {
    // Registered before the worker's first call into OpenSSL, so it runs after any exit handler
    // that OpenSSL registers on its first use.
    std::atexit([] {
        go_on.release();
        worker.join();
    });
    worker = std::thread([] {
        (void)kelmor::sha256("before the end");
        hashed.release();
        go_on.acquire();
        (void)kelmor::sha256("while the process ends");
        (void)kelmor::random_below(10);
    });
    hashed.acquire();
    return 0;
}
