#pragma once
// The tray icon with its menu. The menu opens on the platform's context gesture only; a left
// click and a double click are reported as icon events.
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace kelmor::qt {

struct TrayMenuItem {
    std::string id;
    QString text;
};

enum class TrayIconEventKind { Click, DoubleClick };

struct TrayIconEvent {
    TrayIconEventKind kind;
    std::string icon_id;
};

struct TrayIconConfig {
    std::string id;
    QString tooltip;
    QIcon icon;
    std::vector<TrayMenuItem> menu;
    std::function<void(const std::string& item_id)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_icon_event;
};

// Owns the icon and its menu; destroying it removes the icon from the tray.
class TrayIcon {
public:
    explicit TrayIcon(TrayIconConfig config);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    QSystemTrayIcon& icon() { return *icon_; }
    QMenu& menu() { return *menu_; }

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace kelmor::qt
