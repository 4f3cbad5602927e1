#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

// A worker still inside OpenSSL while the process runs its exit handlers (a detached task when
// the launcher ends) finds OpenSSL's state intact: the process ends with 0, not with a crash.
TEST(CryptoLifetime, AWorkerUsingOpenSslWhileTheProcessEndsDoesNotCrashIt) {
    const int status = std::system((std::string("'") + KELMOR_CRYPTO_WORKER_AT_EXIT + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
