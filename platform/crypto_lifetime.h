#pragma once
// How long OpenSSL's state lives: until the process is gone.
namespace kelmor {

// By default OpenSSL frees its global state from an exit handler. Task workers are detached
// and may still be inside a request or a digest while the launcher ends (a sign-in waiting for
// its browser, a download); their next call into OpenSSL, or the end of their thread, would
// then touch freed state and crash the ending process. Called before OpenSSL's first use, this
// leaves the state to the operating system instead. Returns true, so that each file using
// OpenSSL can call it from a namespace-scope initializer, which runs before main().
bool keep_crypto_state_until_exit();

}  // namespace kelmor
