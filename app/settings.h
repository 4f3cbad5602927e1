#pragma once
// Values fixed at build time. Each executable fills one Settings from its generated
// settings header (shell/); libraries receive it from the application handle so that tests
// can point them at fakes on loopback.
#include <string>

namespace kelmor {

struct Settings {
    std::string product_name = "KELMOR";
    std::string identifier = "com.morvantic.pellicorlauncher";
    std::string version;                        // package version, "1.3.7"
    std::string account_service_base_url;       // HTTPS origin, no trailing slash
    std::string update_manifest_url;            // absolute, no query
    std::string google_client_id;
    std::string google_authorization_endpoint;  // no query
    std::string update_public_key;              // minisign public key line, 56 base64 characters
    // Extra certificate authority bundle trusted besides the system's roots. Empty in the
    // release build; the development build trusts the local development CA.
    std::string extra_ca_file;
};

}  // namespace kelmor
