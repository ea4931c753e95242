/*
 * Sends freedesktop notifications over the session bus and listens for the server's ActionInvoked
 * signal. post makes an asynchronous Notify call and keeps the id the server returns;
 * onActionInvoked checks incoming actions against those ids, so only this object's own
 * notifications can raise showShelfRequested.
 */
#include "handoff/ui/desktop_notification.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace zephlora {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

DesktopNotification::DesktopNotification(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(QDBusMessage)));
    }
}

void DesktopNotification::post(const QString& summary, const QString& body) {
    // Counted before the bus check, so posted() includes notifications that were never sent.
    ++posted_;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Notify takes, in order: application name, replaces_id 0 for a new notification, icon,
    // summary, body, actions as key/label pairs, hints, and timeout -1 for the server's default.
    call << QStringLiteral("zephlora") << uint(0) << QStringLiteral("zephlora") << summary << body
         << QStringList{QString::fromLatin1(kShowShelfAction), QStringLiteral("Show in Shelf")}
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("zephlora")}} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                // deleteLater, because the watcher is still emitting finished.
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (!reply.isError())
                    ids_.append(reply.value());
            });
}

void DesktopNotification::onActionInvoked(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    // args[0] is the notification id, args[1] the action key.
    if (args.size() < 2 || !ids_.contains(args[0].toUInt()))
        return;  // another application's notification
    if (args[1].toString() == QLatin1String(kShowShelfAction))
        emit showShelfRequested();
}

}  // namespace zephlora
