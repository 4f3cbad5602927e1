#pragma once
// The web page of the main window: stays on the embedded page's origin, opens no windows, and
// carries the page-side API and the bridge.
#include <QWebEnginePage>

namespace kelmor::qt {

class PageBridge;

class LauncherPage : public QWebEnginePage {
    Q_OBJECT
public:
    LauncherPage(PageBridge* bridge, QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

}  // namespace kelmor::qt
