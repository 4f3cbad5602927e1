#pragma once
// Window `main`: a fixed 420 x 640 window showing the embedded page.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/main_window.h"

class QWebEngineView;

namespace kelmor::qt {

class LauncherPage;
class PageBridge;

enum class WindowEventKind { CloseRequested };

// One window event as the window-event listener sees it.
class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
    WindowEventKind kind() const { return kind_; }
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

using WindowEventListener = std::function<void(MainWindow& window, WindowEvent& event)>;

inline constexpr char kMainWindowTitle[] = "KELMOR 런처";
inline constexpr int kMainWindowWidth = 420;
inline constexpr int kMainWindowHeight = 640;

class MainWindowWidget : public QWidget {
    Q_OBJECT
public:
    MainWindowWidget(PageBridge* bridge, WindowEventListener listener, MainWindow& operations);

    LauncherPage* page() const { return page_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    WindowEventListener listener_;
    MainWindow& operations_;
    QWebEngineView* view_;
    LauncherPage* page_;
};

// The window operations of the application handle. Callable from any thread; they run on the
// GUI thread and fail once the window is gone.
class QtMainWindow : public MainWindow {
public:
    void attach(MainWindowWidget* widget);
    void detach();

    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> set_title(const QString& title);

private:
    Result<void> on_widget(const std::function<void(MainWindowWidget&)>& op);
    QPointer<MainWindowWidget> widget_;  // read and written on the GUI thread only
};

}  // namespace kelmor::qt
