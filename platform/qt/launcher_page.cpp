/*
 * Builds the main window's web page. Construction makes sure the profile serves the embedded
 * page's scheme, puts the bridge on a web channel in the main world, and injects the web-channel
 * client and then the launcher's script at document creation, so the page-side API exists before
 * the page's own scripts run. Navigation is allowed only to the page origin and no window is ever
 * created, so only the embedded page reaches the bridge.
 */
#include "platform/qt/launcher_page.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "platform/qt/page_bridge.h"
#include "platform/qt/web_scheme.h"

namespace kelmor::qt {
namespace {

// A missing resource gives an empty string, and the injected script then simply lacks that part.
QString resource_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

void install_scheme_handler(QWebEngineProfile* profile) {
    // Pages can share a profile, so the handler, owned by the profile, is installed only once per
    // profile.
    if (profile->urlSchemeHandler(kPageScheme)) return;
    profile->installUrlSchemeHandler(kPageScheme, new PageSchemeHandler(profile));
}

}  // namespace

LauncherPage::LauncherPage(PageBridge* bridge, QObject* parent) : QWebEnginePage(parent) {
    install_scheme_handler(profile());

    auto* channel = new QWebChannel(this);
    channel->registerObject(QString::fromLatin1(kBridgeObjectName), bridge);
    setWebChannel(channel, QWebEngineScript::MainWorld);

    QWebEngineScript api;
    api.setName(QStringLiteral("launcherShell"));
    api.setInjectionPoint(QWebEngineScript::DocumentCreation);
    api.setWorldId(QWebEngineScript::MainWorld);
    api.setRunsOnSubFrames(false);
    api.setSourceCode(resource_text(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n") +
                      resource_text(QStringLiteral(":/kelmor-shell/launcher_shell.js")));
    scripts().insert(api);

    // Events the ended page had not handled will never be reported; nothing listens until a
    // page connects again.
    connect(this, &QWebEnginePage::renderProcessTerminated, bridge, [bridge] { bridge->page_gone(); });

    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
}

bool LauncherPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // The bridge must only ever serve the embedded page, never a page from elsewhere.
    return is_page_origin(url);
}

// Null refuses every new window or tab, in addition to the script setting turned off in the
// constructor.
QWebEnginePage* LauncherPage::createWindow(WebWindowType) { return nullptr; }

}  // namespace kelmor::qt
