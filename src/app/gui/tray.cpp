#include "app/gui/tray.h"

#include <QCursor>
#include <QIcon>

#include "receiver/ui/shelf_window.h"

namespace zephlora {

Tray::Tray(ShelfWindow* window, QObject* parent)
    : QObject(parent), window_(window), menu_(std::make_unique<QMenu>()) {
    icon_.setIcon(QIcon(QStringLiteral(":/zephlora/assets/MenuBarRibbon.svg")));
    icon_.setToolTip(QStringLiteral("zephlora"));
    menu_->addAction(QStringLiteral("Show Shelf"), this,
                     [this] { window_->show(icon_.geometry()); });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Quit zephlora"), this, &Tray::quitRequested);
    icon_.setContextMenu(menu_.get());
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
                    return;
                if (window_->isVisible()) {
                    window_->hide();
                    return;
                }
                // The very click on the icon took the focus away and hid the panel: it meant
                // close.
                if (window_->justHidByFocusLoss())
                    return;
                QRect anchor = icon_.geometry();
                if (!anchor.isValid())
                    anchor = QRect(QCursor::pos(), QSize(1, 1));
                window_->show(anchor);
            });
    icon_.show();
}

}  // namespace zephlora
