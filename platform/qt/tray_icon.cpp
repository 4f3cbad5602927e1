/*
 * Builds a tray icon whose context menu holds one action per configured item, each reporting its
 * item id to on_menu_event. A single trigger or a double click on the icon reaches on_icon_event
 * with the tray's id; other activation reasons are dropped.
 */
#include "platform/qt/tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace kelmor::qt {

TrayIcon::TrayIcon(TrayIconConfig config)
    : menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
    for (const TrayMenuItem& item : config.menu) {
        QAction* action = menu_->addAction(item.text);
        action->setObjectName(QString::fromStdString(item.id));
        action->setEnabled(true);
        // The handler and id are captured by value, so the config may end after construction; a
        // null handler makes the item do nothing.
        QObject::connect(action, &QAction::triggered, menu_.get(), [handler = config.on_menu_event, id = item.id] {
            if (handler) handler(id);
        });
    }
    icon_->setIcon(config.icon);
    icon_->setToolTip(config.tooltip);
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [handler = config.on_icon_event, id = config.id](QSystemTrayIcon::ActivationReason reason) {
                         if (!handler) return;
                         // Only these two reasons count; a context or middle click reports
                         // nothing.
                         if (reason == QSystemTrayIcon::DoubleClick) {
                             handler({TrayIconEventKind::DoubleClick, id});
                         } else if (reason == QSystemTrayIcon::Trigger) {
                             handler({TrayIconEventKind::Click, id});
                         }
                     });
    icon_->show();
}

TrayIcon::~TrayIcon() {
    icon_->hide();
    icon_->setContextMenu(nullptr);
}

}  // namespace kelmor::qt
