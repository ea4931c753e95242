/*
 * Turns each item the receiver reports into a desktop notification over the freedesktop
 * Notifications D-Bus interface, unless the Shelf is on screen or the arrival panel claimed the
 * item. arrived counts the item as unseen and waits one event-loop turn before posting, so the
 * panel's cardShown handler can first put the id into shownInPanel_. post sends Notify
 * asynchronously and maps the server's reply id to the item id. The server's ActionInvoked and
 * NotificationClosed signals, which come for every program, are checked against that map: a match
 * saves the item or asks for the Shelf, and a closed notification is forgotten.
 */
#include "app/gui/arrival_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include "handoff/ui/arrival_panel.h"
#include "protocol/uuid.h"
#include "receiver/receiver.h"

namespace zephlora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Matches the suffix case-insensitively, so "Photo.JPG" counts. A file without a suffix gives an
// empty string and is not a picture.
bool isPicture(const QString& path) {
    static const QSet<QString> suffixes = {QStringLiteral("png"),  QStringLiteral("jpg"),
                                           QStringLiteral("jpeg"), QStringLiteral("gif"),
                                           QStringLiteral("webp"), QStringLiteral("bmp"),
                                           QStringLiteral("heic")};
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

}  // namespace

ArrivalNotifier::ArrivalNotifier(Receiver* receiver, QDBusConnection bus, QObject* parent)
    : QObject(parent), receiver_(receiver), bus_(std::move(bus)) {
    connect(receiver_, &Receiver::itemArrivedFrom, this, &ArrivalNotifier::arrived);
    // These connections use SLOT strings, so the slots must keep the exact signatures (uint,
    // QString) and (uint, uint) to match the server's signals.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(closed(uint, uint)));
}

void ArrivalNotifier::setShelfVisible(bool visible) {
    shelfVisible_ = visible;
    // unseenChanged is emitted only when the count actually drops. Hiding the Shelf leaves the
    // count at zero until the next arrival.
    if (visible && unseen_ != 0) {
        unseen_ = 0;
        emit unseenChanged();
    }
}

void ArrivalNotifier::arrivalPanelShown(const QString& id) {
    shownInPanel_.insert(id);
}

void ArrivalNotifier::follow(ArrivalPanel& panel) {
    panel.setNotifiesWithoutCard(false);
    connect(&panel, &ArrivalPanel::cardShown, this, [this](const QString& path) {
        // Only an arrival still waiting for its notification is claimed, so that nothing is
        // kept for arrivals the Shelf showed.
        if (shelfVisible_)
            return;
        // The card reports a file path, so the claimed item is found by comparing payload paths.
        // Its id is upper-cased so it matches the ids that arrived receives.
        const std::filesystem::path url = path.toStdString();
        for (const ShelfItem& item : receiver_->shelf()) {
            if (item.payloadURL() == url) {
                arrivalPanelShown(QString::fromStdString(item.id.upper()));
                return;
            }
        }
    });
}

void ArrivalNotifier::arrived(const QString& id, const QString& sender) {
    if (shelfVisible_)
        return;
    ++unseen_;
    emit unseenChanged();
    // The arrival panel hears of the same arrival in this turn of the event loop; it has until
    // the next to claim it.
    QTimer::singleShot(0, this, [this, id, sender] {
        // remove both tests and consumes the claim, so shownInPanel_ does not grow. The Shelf is
        // checked again in case it appeared during the wait; the unseen count already raised is
        // then reset by setShelfVisible.
        if (shownInPanel_.remove(id) || shelfVisible_)
            return;
        post(id, sender);
    });
}

void ArrivalNotifier::post(const QString& id, const QString& sender) {
    const auto uuid = Uuid::parse(id.toStdString());
    // A malformed id and an item no longer on the shelf both end here, and no notification is
    // posted.
    const ShelfItem* item = uuid ? receiver_->findItem(*uuid) : nullptr;
    if (item == nullptr)
        return;  // already saved or trashed
    const QString path = QString::fromStdString(item->payloadURL().string());
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("zephlora")},
                      {QStringLiteral("category"), QStringLiteral("transfer.complete")}};
    if (isPicture(path))
        hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(path).toString());
    const QString body = sender.isEmpty() ? QStringLiteral("Arrived on the Shelf.")
                                          : QStringLiteral("From %1").arg(sender);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Notify's arguments, in order: app name, replaces_id 0 (a new notification), icon, summary
    // (the item's name), body, actions as key/label pairs, hints, and timeout -1 (the server's
    // default). "default" is the key for a click on the notification itself.
    call << QStringLiteral("zephlora") << uint(0) << QStringLiteral("zephlora")
         << QString::fromStdString(item->receipt.name) << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Show in Shelf"),
                        QStringLiteral("show"),    QStringLiteral("Show in Shelf"),
                        QStringLiteral("save"),    QStringLiteral("Save")}
         << hints << int(-1);
    // The call does not block the event loop. The watcher is parented to this object and deletes
    // itself once it has finished.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, id] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        // No notification server (a bare window manager): the tray's count and
        // tooltip still say it.
        if (reply.isError())
            return;
        // The id is recorded only when the reply arrives, so an action that comes earlier is
        // treated as another program's.
        notifications_[reply.value()] = id;
        emit posted(reply.value(), id);
    });
}

void ArrivalNotifier::actionInvoked(uint notification, const QString& action) {
    const auto found = notifications_.find(notification);
    if (found == notifications_.end())
        return;  // another program's
    const QString id = found->second;
    // Any other key, "default" or "show", asks for the Shelf. The entry stays in the map until the
    // server reports the notification closed.
    if (action == QStringLiteral("save")) {
        receiver_->saveItem(id, false);
    } else {
        emit showShelfRequested(id);
    }
}

void ArrivalNotifier::closed(uint notification, uint) {
    // Erasing an unknown id does nothing. Closings of other programs' notifications arrive here
    // too.
    notifications_.erase(notification);
}

}  // namespace zephlora
