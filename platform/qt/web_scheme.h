#pragma once
// The page's files, served from the compressed resources under :/web on the launcher's own
// URL scheme, so that module scripts and /assets/ paths load as from a secure origin.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <optional>

namespace kelmor::qt {

inline constexpr char kPageScheme[] = "kelmor";
inline constexpr char kPageHost[] = "app";

// The address the main window opens.
QUrl page_start_url();
// True for addresses of the embedded page's own origin.
bool is_page_origin(const QUrl& url);

// Registers the scheme with the web engine; must run before the QApplication is created.
void register_page_scheme();

// The resource path (":/web/...") that serves a request path, or nullopt when the path
// leaves the page's folder.
std::optional<QString> page_resource_for(const QString& request_path);
QByteArray mime_type_for(const QString& resource_path);

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace kelmor::qt
