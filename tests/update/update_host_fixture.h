#pragma once
// A fake update host on loopback serving a temporary folder, and the helpers to publish a
// signed launcher on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/json.h"
#include "tests/support/fake_app.h"
#include "tests/support/temp_folder.h"
#include "tests/update/minisign_signing.h"
#include "tools/fake_update_host/fake_update_host.h"

namespace kelmor::testing {

inline std::string tls_file(const char* name) { return std::string(KELMOR_TEST_DATA_DIR) + "/tls/" + name; }

inline std::string base64_of(std::string_view text) {
    return base64_encode(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Bytes of a would-be launcher of exactly size bytes.
inline std::string launcher_bytes(std::size_t size, char fill = 'L') {
    std::string bytes = "#!/bin/sh\n# new launcher\n";
    bytes.resize(size, fill);
    return bytes;
}

class UpdateHostTest : public ::testing::Test {
protected:
    void SetUp() override { start_host(false); }

    void start_host(bool tls) {
        host_.reset();
        std::filesystem::create_directories(root_.path() / "launcher");
        host_ = std::make_unique<tools::FakeUpdateHost>(tools::FakeUpdateHostOptions{
            .root = root_.path(), .tls = tls, .certificate_file = tls_file("server.pem"), .key_file = tls_file("server.key")});
        host_->start();
        app_->config.update_manifest_url = host_->manifest_url();
        app_->config.update_public_key = minisign_public_key_line();
        if (tls) app_->config.extra_ca_file = tls_file("ca.pem");
    }

    void put_file(const std::string& relative, const std::string& bytes) {
        std::ofstream(root_.path() / relative, std::ios::binary) << bytes;
    }
    void put_manifest(const Json& manifest) { put_file("launcher/portable-latest.json", manifest.dump()); }

    // Publishes bytes as launcher/kelmor-launcher.exe with a manifest naming it; the asset's
    // digest and signature are the right ones unless the manifest given overrides them.
    void publish(const std::string& version, const std::string& bytes, Json extra = Json::object()) {
        put_file("launcher/kelmor-launcher.exe", bytes);
        Json manifest = {{"version", version},
                         {"url", host_->origin() + "/launcher/kelmor-launcher.exe"},
                         {"sha256", to_hex(sha256(bytes))},
                         {"signature", base64_of(minisign_sign(bytes))}};
        for (auto& [key, value] : extra.items()) manifest[key] = value;
        put_manifest(manifest);
    }

    // Requests whose target begins with path_prefix, once at least `total` requests of any kind
    // have been recorded (the host records each after its answer).
    std::size_t requests_for(const std::string& path_prefix, std::size_t total = 0) {
        std::size_t n = 0;
        for (const auto& request : host_->requests_once(total)) n += request.target.starts_with(path_prefix) ? 1 : 0;
        return n;
    }

    TempFolder root_;
    std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
    std::unique_ptr<tools::FakeUpdateHost> host_;
};

}  // namespace kelmor::testing
