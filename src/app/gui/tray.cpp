/*
 * Builds the tray icon, its fixed context menu and its plain and dotted icons once. After that it
 * keeps the tooltip and icon current by recomputing a TrayStatus whenever the receiver's
 * connection or incoming transfers, or the notifier's unseen count, change. A click toggles the
 * Shelf window anchored at the icon. Menu entries open the send windows or pairing, and the "Start
 * at Login" check follows the autostart entry in both directions. Quit is only signalled; the
 * owner decides whether to end the application.
 */
#include "app/gui/tray.h"

#include <QCursor>
#include <QPainter>
#include <QPixmap>

#include "app/gui/arrival_notifier.h"
#include "receiver/receiver.h"
#include "receiver/ui/autostart_entry.h"
#include "receiver/ui/receiver_view.h"
#include "receiver/ui/shelf_window.h"
#include "sender/mac_sender.h"

namespace zephlora {

namespace {

// The ribbon with a round mark in its upper right corner: something new on the Shelf.
QIcon markedIcon(const QIcon& plain) {
    QIcon marked;
    // One pixmap per common tray size keeps the mark sharp wherever the host draws it. The dot is
    // 42% of the side, about 10 px on a 24 px icon, and sits in the top-right corner.
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = plain.pixmap(side, side);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal dot = side * 0.42;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x0a, 0x84, 0xff));
        painter.drawEllipse(QRectF(side - dot, 0, dot, dot));
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

}  // namespace

Tray::Tray(ShelfWindow* window, Receiver* receiver, ArrivalNotifier* notifier, QObject* parent)
    : QObject(parent),
      window_(window),
      receiver_(receiver),
      notifier_(notifier),
      menu_(std::make_unique<QMenu>()),
      plain_(QStringLiteral(":/zephlora/assets/MenuBarRibbon.svg")),
      marked_(markedIcon(plain_)) {
    menu_->addAction(QStringLiteral("Show Shelf"), this, &Tray::showShelf);
    // The Shelf's own send entries.
    const auto sendTo = [this](const QString& text, MacSender::Destination destination) {
        menu_->addAction(text, this,
                         [this, destination] { receiver_->showSendWindow(destination); });
    };
    sendTo(QStringLiteral("Send to Computer"), MacSender::Destination::Mac);
    sendTo(QStringLiteral("Send to iPhone"), MacSender::Destination::Duo);
    sendTo(QStringLiteral("Send to Windows\u2026"), MacSender::Destination::Windows);
    QAction* pairing = menu_->addAction(QStringLiteral("Show Pairing Code\u2026"), this, [this] {
        window_->view()->openPairing(ReceiverView::IPhone);
        showShelf();
    });
    AutostartEntry* autostart = window_->view()->autostart();
    QAction* login = menu_->addAction(QStringLiteral("Start at Login"));
    login->setCheckable(true);
    login->setChecked(autostart->enabled());
    connect(login, &QAction::toggled, autostart, &AutostartEntry::setEnabled);
    // Keeps the check in step when the autostart entry changes elsewhere, such as in the Shelf's
    // own menu.
    connect(autostart, &AutostartEntry::enabledChanged, login,
            [login, autostart] { login->setChecked(autostart->enabled()); });
    connect(autostart, &AutostartEntry::failed, login,
            [login, autostart, this](const QString& why) {
                // After a failure the check is reset from the entry's real state, undoing the
                // user's toggle, and the reason is shown as the receiver's notice.
                login->setChecked(autostart->enabled());
                receiver_->setNotice(why);
            });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Quit zephlora"), this, &Tray::quitRequested);
    icon_.setContextMenu(menu_.get());
    // The menu is built once; what changes is whether there is a code to show.
    connect(menu_.get(), &QMenu::aboutToShow, this,
            [this, pairing] { pairing->setEnabled(receiver_->hasPairing()); });

    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Context-menu and middle-click activations are ignored.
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
                showShelf();
            });
    connect(receiver_, &Receiver::connectionChanged, this, &Tray::update);
    connect(receiver_, &Receiver::incomingChanged, this, &Tray::update);
    connect(notifier_, &ArrivalNotifier::unseenChanged, this, &Tray::update);
    update();
    icon_.show();
}

void Tray::showShelf() {
    QRect anchor = icon_.geometry();
    // Some tray hosts report no icon geometry. The cursor position then serves as a 1×1 anchor.
    if (!anchor.isValid())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    window_->show(anchor);
}

// status() converts the state by its number, so the matching values are checked at compile time.
static_assert(int(TrayStatus::Connection::ready) == int(Receiver::Connection::State::Ready) &&
              int(TrayStatus::Connection::unavailable) ==
                  int(Receiver::Connection::State::Unavailable));

TrayStatus Tray::status() const {
    TrayStatus status;
    status.connection =
        static_cast<TrayStatus::Connection>(static_cast<int>(receiver_->connectionState()));
    status.connectionText = receiver_->connectionText();
    status.unseen = notifier_->unseen();
    if (!receiver_->incoming().empty()) {
        // When several transfers are in progress, only the first in the container's order is
        // shown.
        const IncomingProgress& first = receiver_->incoming().begin()->second;
        status.receivingName = first.name;
        status.receivingPercent = first.percent();
    }
    return status;
}

void Tray::update() {
    const TrayStatus now = status();
    icon_.setToolTip(now.text());
    // The dotted icon shows while the unseen count is above zero.
    icon_.setIcon(now.unseen > 0 ? marked_ : plain_);
}

}  // namespace zephlora
