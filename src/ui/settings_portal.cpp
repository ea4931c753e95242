/*
 * Talks to the freedesktop settings portal over the session bus. instance makes one object, or
 * none when the bus is unreachable. The constructor subscribes to the portal's SettingChanged
 * signal and re-emits each change as changed, with the value unwrapped. read sends an asynchronous
 * Read call and retries with ReadOne when Read is unknown. It then hands the unwrapped value, or
 * nothing, to the caller's callback in the caller's context.
 */
#include "ui/settings_portal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace zephlora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

}  // namespace

SettingsPortal* SettingsPortal::instance() {
    // The bus check runs once, so when there was no bus at the first call, every later call also
    // returns nothing.
    static SettingsPortal* portal = QDBusConnection::sessionBus().isConnected()
                                        ? new SettingsPortal(QCoreApplication::instance())
                                        : nullptr;
    return portal;
}

SettingsPortal::SettingsPortal(QObject* parent) : QObject(parent) {
    // Listening starts before any read, so a change between an answer and the subscription is
    // not lost. The slot takes the whole message: Qt 6.4 refuses a QDBusVariant parameter until
    // something else has made QtDBus register its types.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A failed subscription is only logged; reads still work.
    if (!bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QDBusMessage)))) {
        qWarning("Changes of the desktop's preferences will not be followed: %s",
                 qPrintable(bus.lastError().message()));
    }
}

QVariant SettingsPortal::unwrapped(QVariant value) {
    // Loops because Read's reply holds the value inside a second variant; a plain value passes
    // through unchanged.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

void SettingsPortal::read(const QString& group, const QString& key, const char* what,
                          QObject* context, std::function<void(std::optional<QVariant>)> done) {
    call(QStringLiteral("Read"), group, key, what, context, std::move(done));
}

void SettingsPortal::call(const QString& method, const QString& group, const QString& key,
                          const char* what, QObject* context,
                          std::function<void(std::optional<QVariant>)> done) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message << group << key;
    // The watcher is a child of `context`, so a pending call is dropped along with it. Connecting
    // through `context` keeps `done` from running after `context` is gone.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), context);
    connect(watcher, &QDBusPendingCallWatcher::finished, context,
            [this, method, group, key, what, context,
             done = std::move(done)](QDBusPendingCallWatcher* finished) mutable {
                // deleteLater rather than delete, because the watcher is still emitting this
                // signal.
                finished->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                if (!reply.isError()) {
                    done(unwrapped(QVariant::fromValue(reply.value())));
                    return;
                }
                const QDBusError::ErrorType error = reply.error().type();
                // Read is what Debian 12's portal (1.16) offers; later ones may keep only
                // ReadOne.
                if (error == QDBusError::UnknownMethod && method == QLatin1String("Read")) {
                    // The retry goes out as "ReadOne", so a second UnknownMethod cannot start
                    // another retry; it is treated as ordinary below.
                    call(QStringLiteral("ReadOne"), group, key, what, context, std::move(done));
                    return;
                }
                // No portal, or one without the setting, is an ordinary desktop.
                const bool ordinary =
                    error == QDBusError::ServiceUnknown || error == QDBusError::UnknownMethod ||
                    error == QDBusError::UnknownObject || error == QDBusError::UnknownInterface ||
                    reply.error().name().startsWith(QLatin1String("org.freedesktop.portal"));
                if (!ordinary) {
                    qWarning("The desktop's %s could not be read: %s", what,
                             qPrintable(reply.error().message()));
                }
                done(std::nullopt);
            });
}

void SettingsPortal::onSettingChanged(const QDBusMessage& change) {
    const QVariantList arguments = change.arguments();
    // SettingChanged carries namespace, key and value; a message of any other shape is ignored.
    if (arguments.size() != 3)
        return;
    emit changed(arguments[0].toString(), arguments[1].toString(), unwrapped(arguments[2]));
}

}  // namespace zephlora
