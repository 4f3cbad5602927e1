#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/crypto_lifetime.h"
#include "platform/text.h"

namespace kelmor {
namespace {

// Before OpenSSL's first use (see crypto_lifetime.h).
[[maybe_unused]] const bool crypto_state_kept = keep_crypto_state_until_exit();

constexpr long kMaxRedirects = 10;

// libcurl's global state must be set up once per process before the first handle, and not
// concurrently with anything else; call_once makes the first client do it.
bool ensure_curl_global_init() {
    static std::once_flag once;
    static CURLcode outcome = CURLE_FAILED_INIT;
    std::call_once(once, [] { outcome = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return outcome == CURLE_OK;
}

std::string sending_error(const std::string& url) { return "error sending request for url (" + url + ")"; }
std::string redirect_error(const std::string& url) { return "error following redirect for url (" + url + ")"; }
const char* const kBuilderError = "builder error";
const char* const kDecodingError = "error decoding response body";

// The extra certificate authorities, parsed once per client and added to the OpenSSL store of
// every TLS connection next to the system roots that libcurl loads itself.
class ExtraAuthorities {
public:
    ExtraAuthorities() = default;
    ExtraAuthorities(const ExtraAuthorities&) = delete;
    ExtraAuthorities& operator=(const ExtraAuthorities&) = delete;
    ~ExtraAuthorities() {
        for (X509* cert : certs_) X509_free(cert);
    }

    // false when the file cannot be read or holds no PEM certificate.
    bool load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        if (!bio) return false;
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs_.push_back(cert);
        BIO_free(bio);
        ERR_clear_error();  // the read that ends the loop leaves an "no start line" error queued
        return !certs_.empty();
    }

    bool empty() const { return certs_.empty(); }

    void add_to(SSL_CTX* ctx) const {
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        for (X509* cert : certs_) {
            // A certificate that the system store already holds is no failure.
            X509_STORE_add_cert(store, cert);
        }
        ERR_clear_error();
    }

private:
    std::vector<X509*> certs_;
};

CURLcode add_extra_authorities(CURL*, void* ssl_ctx, void* user) {
    static_cast<const ExtraAuthorities*>(user)->add_to(static_cast<SSL_CTX*>(ssl_ctx));
    return CURLE_OK;
}

// Where the exchange stood when libcurl gave up, read from the response heads it reported.
struct ExchangeProgress {
    std::optional<std::size_t> max_body_size;
    long head_status = 0;           // status of the head being received or last completed
    bool head_has_location = false;
    std::optional<std::uintmax_t> head_content_length;  // none: not declared, or unreadable
    bool head_chunked = false;
    bool head_complete = false;
    bool body_started = false;
    std::string body;
};

// prefix in lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_lowercase(text.substr(0, prefix.size())) == prefix;
}

// The value of a header line that starts with name (and its colon), without the blanks
// around it and the line end.
std::string_view header_value(std::string_view line, std::string_view name) {
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    return value;
}

// Decimal digits only; a number too large to hold stays the largest one.
std::optional<std::uintmax_t> declared_length(std::string_view value) {
    if (value.empty()) return std::nullopt;
    std::uintmax_t length = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uintmax_t>(c - '0');
        length = length > (UINTMAX_MAX - digit) / 10 ? UINTMAX_MAX : length * 10 + digit;
    }
    return length;
}

bool is_redirect_head(const ExchangeProgress& p) {
    return p.head_status >= 300 && p.head_status < 400 && p.head_has_location;
}

// The head whose body is the response's (no interim head, no redirect that is followed).
bool is_final_head(const ExchangeProgress& p) { return p.head_status >= 200 && !is_redirect_head(p); }

// The body's length as the head declares it. A chunked body has none, even when the head also
// gives a Content-Length: it is counted as it arrives.
std::optional<std::uintmax_t> declared_body_length(const ExchangeProgress& p) {
    return p.head_chunked ? std::nullopt : p.head_content_length;
}

bool declares_body_over_limit(const ExchangeProgress& p) {
    const auto declared = declared_body_length(p);
    return is_final_head(p) && p.max_body_size && declared && *declared > *p.max_body_size;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& progress = *static_cast<ExchangeProgress*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response head: an interim (1xx), a redirect or the final one.
        progress.head_status = 0;
        progress.head_has_location = false;
        progress.head_content_length.reset();
        progress.head_chunked = false;
        progress.head_complete = false;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            long status = 0;
            for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                status = status * 10 + (line[i] - '0');
            progress.head_status = status;
        }
    } else if (line == "\r\n" || line == "\n") {
        progress.head_complete = true;
        // Returning less than the line ends the exchange, before any of the body is read.
        if (declares_body_over_limit(progress)) return 0;
    } else if (starts_with_ci(line, "location:")) {
        progress.head_has_location = true;
    } else if (constexpr std::string_view name = "content-length:"; starts_with_ci(line, name)) {
        progress.head_content_length = declared_length(header_value(line, name));
    } else if (constexpr std::string_view name = "transfer-encoding:"; starts_with_ci(line, name)) {
        progress.head_chunked = ascii_lowercase(header_value(line, name)).find("chunked") != std::string::npos;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& progress = *static_cast<ExchangeProgress*>(user);
    const std::size_t n = size * count;
    progress.body_started = true;
    // Returning less than was given ends the exchange.
    if (progress.max_body_size && n > *progress.max_body_size - progress.body.size()) return 0;
    try {
        if (progress.max_body_size && progress.body.empty()) {
            // Room for the whole body at once, so that it is never copied while it grows: what
            // the head declares, or else the bound (only what arrives is ever touched).
            progress.body.reserve(static_cast<std::size_t>(
                std::min<std::uintmax_t>(declared_body_length(progress).value_or(UINTMAX_MAX), *progress.max_body_size)));
        }
        progress.body.append(data, n);
    } catch (const std::bad_alloc&) {
        return 0;  // no memory for it: a body that cannot be read, not a crash
    }
    return n;
}

// The failure came while the body of the final response was being read.
bool failed_in_body(CURLcode code, const ExchangeProgress& progress) {
    if (code == CURLE_TOO_MANY_REDIRECTS) return false;
    return (progress.head_complete && is_final_head(progress)) || progress.body_started;
}

// Maps libcurl's failure to the client's texts by how far the exchange got.
std::string describe_failure(CURLcode code, const ExchangeProgress& progress, const std::string& url) {
    if (code == CURLE_TOO_MANY_REDIRECTS) return redirect_error(url);
    if (failed_in_body(code, progress)) return kDecodingError;
    if (progress.head_complete && is_redirect_head(progress) &&
        (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT)) {
        return redirect_error(url);  // the Location names nothing that can be followed
    }
    return sending_error(url);
}

// True for an absolute http or https address that libcurl can parse.
bool is_usable_url(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool usable = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
            std::string_view s(scheme);
            usable = s == "http" || s == "https";
            curl_free(scheme);
        }
    }
    curl_url_cleanup(parsed);
    return usable;
}

bool is_safe_header_text(std::string_view text) {
    // A line break would let a value write headers of its own.
    return text.find_first_of("\r\n") == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

class CurlHeaderList {
public:
    ~CurlHeaderList() { curl_slist_free_all(list_); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list_, line.c_str());
        if (!next) return false;
        list_ = next;
        return true;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

}  // namespace

struct HttpClient::Impl {
    HttpClientOptions options;
    ExtraAuthorities extra_authorities;

    Result<HttpResponse> perform(const std::string& url, const HttpHeaders& headers, const std::string* json_body,
                                 bool keep_status_on_body_failure = false);
};

Result<HttpResponse> HttpClient::Impl::perform(const std::string& url, const HttpHeaders& headers,
                                               const std::string* json_body, bool keep_status_on_body_failure) {
    if (!is_usable_url(url)) return fail(kBuilderError);

    CurlHeaderList header_list;
    // libcurl would otherwise ask larger bodies to wait for "100 Continue".
    if (!header_list.add("Expect:")) return fail(kBuilderError);
    if (json_body && !header_list.add("Content-Type: application/json")) return fail(kBuilderError);
    for (const auto& [name, value] : headers) {
        if (name.empty() || !is_safe_header_text(name) || name.find(':') != std::string::npos ||
            !is_safe_header_text(value)) {
            return fail(kBuilderError);
        }
        // "Name;" is libcurl's way to send a header whose value is empty.
        if (!header_list.add(value.empty() ? name + ";" : name + ": " + value)) return fail(kBuilderError);
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return fail(kBuilderError);
    CURL* curl = handle.get();
    ExchangeProgress progress{.max_body_size = options.max_body_size};

    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK; };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // HTTP/1.1 only: over TLS, ALPN then offers just "http/1.1", so no host is ever spoken to
    // in HTTP/2 (this libcurl would otherwise offer "h2" first).
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HTTPHEADER, header_list.get());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &progress);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &progress);
    if (options.total_timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout->count()));
    if (!extra_authorities.empty()) {
        set(CURLOPT_SSL_CTX_FUNCTION, &add_extra_authorities);
        set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&extra_authorities));
    }
    if (json_body) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, json_body->c_str());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    }
    if (!ok) return fail(kBuilderError);

    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        if (!keep_status_on_body_failure || !failed_in_body(code, progress)) {
            return fail(describe_failure(code, progress, url));
        }
        HttpResponse response;
        response.status = progress.head_status;
        response.body = std::move(progress.body);
        response.body_error = kDecodingError;
        return response;
    }

    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(progress.body);
    return response;
}

Result<Json> HttpResponse::json() const {
    if (body_error) return fail(*body_error);
    auto value = parse_one_json_value(body);
    if (!value) return fail(kDecodingError);
    return std::move(*value);
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::build(HttpClientOptions options) {
    if (!ensure_curl_global_init()) return fail(kBuilderError);
    auto impl = std::make_unique<Impl>();
    if (!options.extra_ca_file.empty() && !impl->extra_authorities.load(options.extra_ca_file)) {
        return fail(kBuilderError);
    }
    impl->options = std::move(options);
    return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::get(const std::string& url, const HttpHeaders& headers) {
    return impl_->perform(url, headers, nullptr);
}

Result<HttpResponse> HttpClient::post_json(const std::string& url, const Json& body) {
    const std::string text = to_compact_json(body);
    return impl_->perform(url, {}, &text);
}

Result<HttpResponse> HttpClient::post_json_head_first(const std::string& url, const Json& body) {
    const std::string text = to_compact_json(body);
    return impl_->perform(url, {}, &text, /*keep_status_on_body_failure=*/true);
}

}  // namespace kelmor
