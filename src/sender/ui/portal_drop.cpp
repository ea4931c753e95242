/*
 * Turns a drop on the stage into URLs for the send controller. Without a portal key, the dropped
 * URLs go straight to dropUrls. With a key, the file transfer portal is asked over the session bus
 * for that key's paths. Later, those paths reach the controller, or the dropped URLs do if the
 * portal gives none.
 */
#include "sender/ui/portal_drop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

#include "sender/mac_sender.h"

namespace zephlora {

bool PortalDrop::drop(MacSender* sender, const QList<QUrl>& urls, const QString& portalKey) {
    if (!sender || sender->busy())
        return false;
    // Keys made only of whitespace count as absent, so a drop that carries only URLs is handed
    // over at once.
    const QString key = portalKey.trimmed();
    if (key.isEmpty())
        return sender->dropUrls(urls);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Documents"),
        QStringLiteral("/org/freedesktop/portal/documents"),
        QStringLiteral("org.freedesktop.portal.FileTransfer"), QStringLiteral("RetrieveFiles"));
    call << key << QVariantMap();
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [target = QPointer<MacSender>(sender), urls](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<QStringList> reply = *done;
                QList<QUrl> files;
                if (!reply.isError()) {
                    for (const QString& path : reply.value())
                        files.append(QUrl::fromLocalFile(path));
                }
                // Without an answering portal the URIs that came along still count.
                if (files.isEmpty())
                    files = urls;
                // The QPointer clears itself if the controller is destroyed while the portal call
                // is pending, and the result is then dropped.
                if (target && !files.isEmpty())
                    target->dropUrls(files);
            });
    return true;
}

}  // namespace zephlora
