// kelmor-fake-account-service: a development stand-in for the account service on 127.0.0.1.
// It implements the calls the launcher makes (e-mail code, password, Google desktop exchange,
// Apple check/start/exchange), a stand-in Google authorization page and the sign-up page.
// State lives in memory only. See README.md.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/service_listen/service_listen.h"

using Json = nlohmann::json;

namespace {

// One account per e-mail; the e-mail is the map key in accounts_, not a field here.
struct Account {
    std::string name;
    std::string password;  // "" : none set
};

// What an issued authorization code is bound to: the S256 challenge and the redirect URI, both
// compared again at the code exchange.
struct GoogleGrant {
    std::string challenge;
    std::string redirect_uri;
};

// All state the route handlers share; every handler that touches the maps holds mutex while doing
// so.
class AccountStore {
public:
    // Seeds one account with a password, so password login works without a prior code sign-in.
    AccountStore() { accounts_["dev@kelmor.test"] = {"KELMOR Dev", "kelmor-dev-password"}; }

    std::mutex mutex;
    // Keyed by e-mail; filled by the seed and by the first successful code verification for an
    // e-mail.
    std::map<std::string, Account> accounts_;
    std::map<std::string, std::string> codes_;         // e-mail -> last code sent
    std::map<std::string, GoogleGrant> google_codes_;  // authorization code -> grant
    std::map<std::string, bool> apple_tokens_;         // one-time tokens not yet used
};

// Returns 2*bytes lowercase hex digits, high nibble first; bytes must not exceed 64, the buffer
// size, e.g. 16 bytes give 32 characters.
std::string random_hex(int bytes) {
    std::string out;
    unsigned char buffer[64];
    RAND_bytes(buffer, bytes);
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < bytes; ++i) {
        out.push_back(hex[buffer[i] >> 4]);
        out.push_back(hex[buffer[i] & 15]);
    }
    return out;
}

// Zero-padded six-digit code, e.g. a draw ending in 42 gives "000042".
std::string six_digit_code() {
    unsigned int value = 0;
    do {
        // 4294000000 is 4294 × 10^6; of the 2^32 draws only the top 967296 are redrawn, so each
        // kept residue has exactly 4294 sources.
        RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
    } while (value >= 4294000000u);  // unbiased below a multiple of 10^6
    std::string code = std::to_string(value % 1000000);
    return std::string(6 - code.size(), '0') + code;
}

// Computes the S256 challenge of a verifier: SHA-256, then base64 made URL-safe ('+' to '-', '/'
// to '_') without padding; the 32-byte digest gives 44 characters, 43 once the single '=' is
// dropped.
std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    // EVP_EncodeBlock writes 44 characters plus a terminating NUL, well inside 64.
    unsigned char encoded[64];
    const int n = EVP_EncodeBlock(encoded, digest, sizeof digest);
    std::string out(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

// Sign-in token: "dev." followed by 48 hex characters; it is not recorded in the store.
std::string token() { return "dev." + random_hex(24); }

void reply_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Parses without exceptions; malformed JSON, or JSON that is not an object, gives nullopt.
std::optional<Json> body_object(const httplib::Request& req) {
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    return body;
}

// Empty when key is absent or not a string, so a missing field and an empty one are treated alike.
std::string text_member(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// Reply body with a fresh token on each call, e.g. {"jwt":"dev.…","user":{"name":…,"email":…}}.
Json signed_in(const std::string& email, const Account& account) {
    return {{"jwt", token()}, {"user", {{"name", account.name}, {"email", email}}}};
}

bool is_loopback_redirect(const std::string& uri) { return uri.rfind("http://127.0.0.1:", 0) == 0; }

void add_routes(httplib::Server& server, AccountStore& store) {
    server.Post("/api/auth/email/request", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = body_object(req);
        // A missing or malformed body gives an empty e-mail and the 400 below.
        const std::string email = body ? text_member(*body, "email") : "";
        if (email.empty()) return reply_json(res, 400, {{"error", "invalid_email"}});
        const std::string code = six_digit_code();
        Json reply = Json::object();
        {
            std::lock_guard lock(store.mutex);
            // A new request replaces any earlier code for that e-mail, so only the latest one
            // verifies.
            store.codes_[email] = code;
        }
        // body is present here, since without it the e-mail was empty; the claim is returned only
        // when a password accompanies the request, and it is not stored.
        if (!text_member(*body, "password").empty()) reply["pwClaim"] = "claim." + random_hex(12);
        // Printed and flushed so the code shows in the process output at once.
        std::printf("sign-in code for %s: %s\n", email.c_str(), code.c_str());
        std::fflush(stdout);
        reply_json(res, 200, reply);
    });

    // Returns the pending code for ?email= without consuming it; 404 once it has been verified or
    // if none was requested.
    server.Get("/dev/last-code", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(store.mutex);
        auto it = store.codes_.find(req.get_param_value("email"));
        if (it == store.codes_.end()) return reply_json(res, 404, {{"error", "no_code"}});
        reply_json(res, 200, {{"code", it->second}});
    });

    server.Post("/api/auth/email/verify", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = body_object(req);
        if (!body) return reply_json(res, 400, {{"error", "invalid_request"}});
        const std::string email = text_member(*body, "email");
        std::lock_guard lock(store.mutex);
        auto it = store.codes_.find(email);
        // A wrong code leaves the pending one in place, so it can be tried again.
        if (it == store.codes_.end() || it->second != text_member(*body, "code"))
            return reply_json(res, 400, {{"error", "invalid_code"}});
        // Codes are single-use: a successful verification removes it.
        store.codes_.erase(it);
        Account& account = store.accounts_[email];  // a first sign-in makes the account
        if (account.name.empty()) account.name = email.substr(0, email.find('@'));
        Json reply = signed_in(email, account);
        // Tells the client whether password login is possible; accounts created by this route have
        // no password.
        reply["password_set"] = !account.password.empty();
        reply_json(res, 200, reply);
    });

    server.Post("/api/auth/password/login", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = body_object(req);
        if (!body) return reply_json(res, 400, {{"error", "invalid_request"}});
        const std::string email = text_member(*body, "email");
        std::lock_guard lock(store.mutex);
        auto it = store.accounts_.find(email);
        // Unknown e-mail gives 404, distinct from the 401 for a wrong password.
        if (it == store.accounts_.end()) return reply_json(res, 404, {{"error", "no_account"}});
        // An account without a password, such as one made by code sign-in, fails here even when an
        // empty password is sent.
        if (it->second.password.empty() || it->second.password != text_member(*body, "password"))
            return reply_json(res, 401, {{"error", "wrong_password"}});
        reply_json(res, 200, signed_in(email, it->second));
    });

    // Stand-in for Google's authorization page: the "user" signs in at once and the browser
    // is sent back to the loopback redirect URI with a code.
    server.Get("/o/oauth2/v2/auth", [&](const httplib::Request& req, httplib::Response& res) {
        // Only a loopback redirect with an S256 challenge is accepted; anything else gets a
        // plain-text 400 and no code.
        const std::string redirect_uri = req.get_param_value("redirect_uri");
        const std::string challenge = req.get_param_value("code_challenge");
        if (!is_loopback_redirect(redirect_uri) || challenge.empty() ||
            req.get_param_value("code_challenge_method") != "S256") {
            res.status = 400;
            res.set_content("invalid authorization request", "text/plain");
            return;
        }
        // Code shape is "4/" plus 32 hex characters; the store keys it with the raw slash.
        const std::string code = "4/" + random_hex(16);
        {
            std::lock_guard lock(store.mutex);
            store.google_codes_[code] = {challenge, redirect_uri};
        }
        // The slash goes out percent-encoded, e.g. "4/ab…" is sent as code=4%2Fab…, so the client
        // must decode the query value to present the stored key.
        res.set_redirect(redirect_uri + "?code=" + "4%2F" + code.substr(2) + "&scope=email%20profile", 302);
    });

    server.Post("/api/auth/google/desktop", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = body_object(req);
        if (!body) return reply_json(res, 400, {{"error", "invalid_request"}});
        std::lock_guard lock(store.mutex);
        // Finds the code, then requires the verifier to hash to the stored challenge and the
        // redirect URI to match exactly.
        auto it = store.google_codes_.find(text_member(*body, "code"));
        const bool valid = it != store.google_codes_.end() &&
                           it->second.challenge == s256(text_member(*body, "code_verifier")) &&
                           it->second.redirect_uri == text_member(*body, "redirect_uri");
        // The code is removed whether or not the exchange succeeds, so each code allows one
        // attempt.
        if (it != store.google_codes_.end()) store.google_codes_.erase(it);
        if (!valid) {
            return reply_json(res, 400, {{"error", "google_exchange_failed"},
                                         {"google_error", "invalid_grant"},
                                         {"google_error_description", "Bad Request"},
                                         {"google_status", 400}});
        }
        // Each successful exchange signs in the same fixed user with no password; it is not added
        // to accounts_.
        reply_json(res, 200, signed_in("google.user@kelmor.test", {"Google User", ""}));
    });

    server.Get("/api/auth/apple/start", [&](const httplib::Request& req, httplib::Response& res) {
        // ?check only reports availability; no token is issued.
        if (req.has_param("check")) return reply_json(res, 200, {{"configured", true}});
        const std::string port = req.get_param_value("port");
        // mode must be desktop and port one to five decimal digits.
        if (req.get_param_value("mode") != "desktop" || port.empty() ||
            port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) {
            res.status = 400;
            res.set_content("invalid start request", "text/plain");
            return;
        }
        // One-time token of 32 hex characters, handed to the client on its loopback port as ?ott=.
        const std::string ott = random_hex(16);
        {
            std::lock_guard lock(store.mutex);
            store.apple_tokens_[ott] = true;
        }
        res.set_redirect("http://127.0.0.1:" + port + "/?ott=" + ott, 302);
    });

    server.Post("/api/auth/apple/desktop/exchange", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = body_object(req);
        if (!body) return reply_json(res, 400, {{"error", "invalid_request"}});
        std::lock_guard lock(store.mutex);
        // erase returns how many entries it removed, so 0 means the token was never issued or is
        // already used; one exchange consumes it.
        if (store.apple_tokens_.erase(text_member(*body, "ott")) == 0)
            return reply_json(res, 400, {{"error", "invalid_ott"}});
        reply_json(res, 200, signed_in("apple.user@kelmor.test", {"Apple User", ""}));
    });

    // Locale comes from the path, e.g. /ko/login gives "ko"; the pattern admits only lowercase
    // letters and hyphens, and the handler uses no store state.
    server.Get(R"(/([a-z-]+)/login)", [](const httplib::Request& req, httplib::Response& res) {
        const std::string locale = req.matches[1];
        res.set_content("<!DOCTYPE html>\n<html lang=\"" + locale +
                            "\"><head><meta charset=\"utf-8\"><title>KELMOR sign-up</title></head>"
                            "<body><h1>KELMOR sign-up</h1><p>Development sign-up page (" + locale +
                            ").</p></body></html>\n",
                        "text/html; charset=utf-8");
    });
}

void usage() {
    std::cerr << "usage: kelmor-fake-account-service [--port N] [--plain] [--cert FILE --key FILE]\n";
}

}  // namespace

int main(int argc, char** argv) {
    int port = 47801;
    bool plain = false;
    // Default certificate and key come from the compile-time KELMOR_TEST_TLS_DIR directory; --cert
    // and --key override them.
    std::string cert = std::string(KELMOR_TEST_TLS_DIR) + "/server.pem";
    std::string key = std::string(KELMOR_TEST_TLS_DIR) + "/server.key";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the flag's value; a flag at the end of argv prints usage and exits with status 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            const std::string value = next();
            // Only one to five digits reach stoi, so it cannot throw; 0 lets the system pick a
            // free port.
            if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) {
                usage();
                return 2;
            }
            port = std::stoi(value);
        } else if (arg == "--plain") {
            plain = true;
        } else if (arg == "--cert") {
            cert = next();
        } else if (arg == "--key") {
            key = next();
        } else {
            usage();
            return 2;
        }
    }

    std::unique_ptr<httplib::Server> server;
    if (plain) {
        server = std::make_unique<httplib::Server>();
    } else {
        auto tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
        // An unreadable certificate or key leaves the TLS server invalid, and the process exits
        // with 1.
        if (!tls->is_valid()) {
            std::cerr << "kelmor-fake-account-service: cannot load " << cert << " / " << key << "\n";
            return 1;
        }
        server = std::move(tls);
    }
    // The routes capture store by reference; it lives until main returns, after listen_after_bind
    // has.
    AccountStore store;
    add_routes(*server, store);
    // Port 0: any free port, printed below, so that parallel test runs do not collide.
    const auto listening = kelmor::tools::listen_on(*server, "127.0.0.1", port);
    if (!listening) {
        std::cerr << "kelmor-fake-account-service: " << listening.error() << "\n";
        return 1;
    }
    // Connections queue from here on; ./run and the tests wait for this line.
    std::cout << "kelmor-fake-account-service listening on " << (plain ? "http" : "https") << "://127.0.0.1:" << *listening
              << std::endl;
    // Blocks serving on the already bound socket until the server stops.
    server->listen_after_bind();
    return 0;
}
