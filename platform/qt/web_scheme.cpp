/*
 * Serves the embedded page from resources under :/web on a registered scheme. requestStarted takes
 * only GET requests to the exact page origin, maps the decoded path through page_resource_for,
 * reads the whole file into a buffer and replies with a MIME type picked by suffix. Anything else
 * fails the job as denied or not found. register_page_scheme runs before the application object
 * exists.
 */
#include "platform/qt/web_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace kelmor::qt {

QUrl page_start_url() {
    return QUrl(QStringLiteral("%1://%2/index.html").arg(kPageScheme, kPageHost));
}

bool is_page_origin(const QUrl& url) {
    // port() is -1 only when no port is given, so an address with a port or user info is another
    // origin and is denied.
    return url.scheme() == QLatin1String(kPageScheme) && url.host() == QLatin1String(kPageHost) &&
           url.port() == -1 && url.userInfo().isEmpty();
}

void register_page_scheme() {
    QWebEngineUrlScheme scheme(kPageScheme);
    // With host syntax the engine parses an authority, so url.host() yields kPageHost.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

std::optional<QString> page_resource_for(const QString& request_path) {
    QString path = request_path;
    if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
    if (!path.startsWith(QLatin1Char('/'))) return std::nullopt;
    // Dot segments and backslashes could reach resources outside the page's folder.
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        if (segment == QLatin1String("..") || segment == QLatin1String(".")) return std::nullopt;
    }
    // An empty segment is rejected here too: /a//b gives nullopt.
    if (path.contains(QLatin1Char('\\')) || path.contains(QLatin1String("//"))) return std::nullopt;
    return QStringLiteral(":/web") + path;
}

QByteArray mime_type_for(const QString& resource_path) {
    struct Entry {
        const char* suffix;
        const char* mime;
    };
    static constexpr Entry table[] = {
        {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
        {".css", "text/css"},          {".svg", "image/svg+xml"},    {".json", "application/json"},
        {".png", "image/png"},         {".ico", "image/x-icon"},     {".woff2", "font/woff2"},
        {".woff", "font/woff"},        {".txt", "text/plain"},
    };
    for (const Entry& entry : table) {
        // Suffixes match regardless of case and the first match wins: LOGO.PNG gives image/png.
        if (resource_path.endsWith(QLatin1String(entry.suffix), Qt::CaseInsensitive)) return entry.mime;
    }
    return "application/octet-stream";
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!is_page_origin(url)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The path is fully decoded first, so %2e%2e arrives as ".." and is rejected there.
    const auto resource = page_resource_for(url.path(QUrl::FullyDecoded));
    if (!resource) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QFile file(*resource);
    if (!file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The buffer belongs to the job, which reads it after this returns.
    auto* body = new QBuffer(job);
    body->setData(file.readAll());
    body->open(QIODevice::ReadOnly);
    job->reply(mime_type_for(*resource), body);
}

}  // namespace kelmor::qt
