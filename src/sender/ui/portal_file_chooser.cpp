/*
 * Asks the desktop portal's file chooser for one file or folder and turns whatever happens into
 * exactly one callback. open() either falls back at once when the bus is down, or makes a chooser
 * with no QObject parent. That chooser subscribes to the predicted Response signal, sends OpenFile
 * and watches for the portal leaving the bus. The reply, the Response signal and the
 * unregistration race each other; done_ lets only the first of finish() or fallBack() act, and
 * both end by scheduling the object's deletion.
 */
#include "sender/ui/portal_file_chooser.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <QWindow>

namespace zephlora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

enum Response : uint { chosen = 0, cancelled = 1 };

}  // namespace

void PortalFileChooser::open(QDBusConnection bus, QWindow* parent, bool folder,
                             const QString& title, Answer chosen, Fallback fallback,
                             int replyTimeoutMs) {
    // No request object is made on this path, so nothing is left to delete.
    if (!bus.isConnected()) {
        fallback(parent, folder, std::move(chosen));
        return;
    }
    auto* request =
        new PortalFileChooser(bus, parent, folder, std::move(chosen), std::move(fallback));
    request->ask(title, replyTimeoutMs);
}

QString PortalFileChooser::parentWindowId(QWindow* parent) {
    if (!parent || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    // Example: a window whose ID is 0x3a00007 is named "x11:3a00007". Other platforms, or a null
    // parent, give an empty string.
    return QStringLiteral("x11:") + QString::number(parent->winId(), 16);
}

PortalFileChooser::PortalFileChooser(QDBusConnection bus, QWindow* parent, bool folder,
                                     Answer chosen, Fallback fallback)
    : bus_(std::move(bus)),
      parent_(parent),
      folder_(folder),
      chosen_(std::move(chosen)),
      fallback_(std::move(fallback)) {
    // A portal that dies with the dialog open never answers; the user still gets a dialog.
    auto* watcher =
        new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &PortalFileChooser::portalGone);
}

void PortalFileChooser::ask(const QString& title, int replyTimeoutMs) {
    const QString token = QStringLiteral("zephlora%1").arg(QRandomGenerator::global()->generate());
    // Listen before asking: the answer may come before the reply that names the request.
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    listenOn(kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.portal.FileChooser"),
        QStringLiteral("OpenFile"));
    const QVariantMap options{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("modal"), true},
        {QStringLiteral("multiple"), false},
        {QStringLiteral("directory"), folder_},
    };
    call << parentWindowId(parent_) << title << options;
    // A reply that does not arrive within replyTimeoutMs comes back as an error, and replied()
    // turns that into the fallback.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, replyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalFileChooser::replied);
}

bool PortalFileChooser::listenOn(const QString& requestPath) {
    requestPath_ = requestPath;
    return bus_.connect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                        SLOT(response(uint, QVariantMap)));
}

void PortalFileChooser::stopListening() {
    if (requestPath_.isEmpty())
        return;
    bus_.disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                    SLOT(response(uint, QVariantMap)));
    requestPath_.clear();
}

void PortalFileChooser::replied(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    // The answer may already have been settled by Response or by the portal leaving; the watcher
    // is still deleted.
    if (done_)
        return;
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isError()) {
        fallBack();
        return;
    }
    // Portals older than handle_token choose the request's path themselves.
    const QString handle = reply.value().path();
    // The old subscription is dropped before the new one is made, so only the returned handle's
    // Response is awaited.
    if (handle != requestPath_) {
        stopListening();
        listenOn(handle);
    }
}

void PortalFileChooser::response(uint code, const QVariantMap& results) {
    if (done_)
        return;
    if (code == cancelled) {
        finish(QUrl());
        return;
    }
    // Any code other than 0 or 1 ends the portal's attempt without a user choice, so the fallback
    // dialog is shown instead.
    if (code != chosen) {
        fallBack();
        return;
    }
    const QVariant uris = results.value(QStringLiteral("uris"));
    // The uris list may arrive still marshalled as a QDBusArgument inside the map, or already as a
    // string list, and both are read. Only the first URI is used; an empty list answers like a
    // cancel.
    const QStringList list = uris.metaType() == QMetaType::fromType<QDBusArgument>()
                                 ? qdbus_cast<QStringList>(uris.value<QDBusArgument>())
                                 : uris.toStringList();
    finish(list.isEmpty() ? QUrl() : QUrl(list.first()));
}

void PortalFileChooser::portalGone() {
    if (!done_)
        fallBack();
}

void PortalFileChooser::finish(const QUrl& url) {
    done_ = true;
    stopListening();
    // deleteLater only schedules the deletion, so the callback below still runs on a live object.
    deleteLater();
    chosen_(url);
}

void PortalFileChooser::fallBack() {
    done_ = true;
    stopListening();
    deleteLater();
    // chosen_ is moved into the fallback, and done_ keeps it from being reached here again.
    fallback_(parent_, folder_, std::move(chosen_));
}

}  // namespace zephlora
