#include "platform/crypto_lifetime.h"

#include <openssl/crypto.h>

namespace kelmor {

bool keep_crypto_state_until_exit() {
    // Only the first initialisation decides whether OpenSSL registers its exit handler; later
    // calls change nothing, so calling this from several files is harmless.
    static const bool kept = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    return kept;
}

}  // namespace kelmor
