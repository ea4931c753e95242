#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

#include "app/gui/tray_status.h"

namespace zephlora {

class ArrivalNotifier;
class Receiver;
class ShelfWindow;

// The tray icon "zephlora": a click shows the Shelf window beside it, or hides it when shown.
// Its tooltip tells the state, its icon carries a dot while there are unseen arrivals, and its
// menu holds what the Shelf's options menu holds that matters without the window.
class Tray : public QObject {
    Q_OBJECT
public:
    Tray(ShelfWindow* window, Receiver* receiver, ArrivalNotifier* notifier,
         QObject* parent = nullptr);

    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return *menu_; }
    TrayStatus status() const;
    // Shows the Shelf beside the icon.
    void showShelf();

signals:
    void quitRequested();

private:
    void update();

    ShelfWindow* window_;
    Receiver* receiver_;
    ArrivalNotifier* notifier_;
    QSystemTrayIcon icon_;
    std::unique_ptr<QMenu> menu_;
    QIcon plain_;
    QIcon marked_;
};

}  // namespace zephlora
