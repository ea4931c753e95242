#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

namespace zephlora {

class ShelfWindow;

// The tray icon "zephlora": a click shows the Shelf window beside it, or hides it when shown.
class Tray : public QObject {
    Q_OBJECT
public:
    Tray(ShelfWindow* window, QObject* parent = nullptr);

    QSystemTrayIcon& icon() { return icon_; }

signals:
    void quitRequested();

private:
    ShelfWindow* window_;
    QSystemTrayIcon icon_;
    std::unique_ptr<QMenu> menu_;
};

}  // namespace zephlora
