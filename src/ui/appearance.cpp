#include "ui/appearance.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <memory>

#include "ui/fusion_palette.h"

namespace zephlora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// What the desktop says when the portal has no answer.
Appearance::Scheme fallback() {
    return Appearance::fromGtkTheme(qEnvironmentVariable("GTK_THEME"));
}

QPalette paletteFor(Appearance::Scheme scheme) {
    return scheme == Appearance::Scheme::dark ? darkFusionPalette() : lightFusionPalette();
}

}  // namespace

Appearance::Appearance(QObject* parent) : QObject(parent) {
    const QString wish = qEnvironmentVariable("ZEPHLORA_APPEARANCE");
    if (!wish.isEmpty()) {
        if (const auto chosen = fromOverride(wish)) {
            scheme_ = *chosen;
            QGuiApplication::setPalette(paletteFor(scheme_));
            settled_ = true;
            return;
        }
        qWarning("ZEPHLORA_APPEARANCE=%s is neither light nor dark; following the desktop",
                 qPrintable(wish));
    }
    scheme_ = fallback();
    QGuiApplication::setPalette(paletteFor(scheme_));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        settled_ = true;
        return;
    }
    // Listen before asking, so a change between the answer and the subscription is not lost.
    // The slot takes the whole message: Qt 6.4 refuses a QDBusVariant parameter until something
    // else has made QtDBus register its types.
    if (!bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QDBusMessage)))) {
        qWarning("Changes of the desktop's light or dark appearance will not be followed: %s",
                 qPrintable(bus.lastError().message()));
    }
    read(QStringLiteral("Read"));
}

void Appearance::whenSettled(std::chrono::milliseconds limit, QObject* context,
                             std::function<void()> action) {
    if (settled_) {
        action();
        return;
    }
    auto once = [done = std::make_shared<bool>(false), action = std::move(action)] {
        if (*done)
            return;
        *done = true;
        action();
    };
    connect(this, &Appearance::settled, context, once, Qt::SingleShotConnection);
    QTimer::singleShot(limit, context, once);
}

std::optional<Appearance::Scheme> Appearance::fromOverride(const QString& value) {
    const QString wish = value.trimmed().toLower();
    if (wish == QLatin1String("dark"))
        return Scheme::dark;
    if (wish == QLatin1String("light"))
        return Scheme::light;
    return std::nullopt;
}

std::optional<Appearance::Scheme> Appearance::fromPortal(const QVariant& value) {
    // Read wraps the setting in one variant more than ReadOne and the signal do.
    QVariant inner = value;
    while (inner.metaType() == QMetaType::fromType<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    if (inner.metaType() != QMetaType::fromType<uint>())
        return std::nullopt;
    switch (inner.toUInt()) {
        case 1:
            return Scheme::dark;
        case 2:
            return Scheme::light;
        default:  // 0: no preference
            return std::nullopt;
    }
}

Appearance::Scheme Appearance::fromGtkTheme(const QString& theme) {
    // "Adwaita:dark" names the variant; "Adwaita-dark" is a theme of its own.
    const QString name = theme.trimmed().toLower();
    return name.endsWith(QLatin1String(":dark")) || name.endsWith(QLatin1String("-dark"))
               ? Scheme::dark
               : Scheme::light;
}

void Appearance::adoptPalette(QQuickWindow* window) {
    QEvent change(QEvent::ApplicationPaletteChange);
    QCoreApplication::sendEvent(window, &change);
}

void Appearance::read(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << kGroup << kKey;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, method](QDBusPendingCallWatcher* finished) { onReadFinished(finished, method); });
}

void Appearance::onReadFinished(QDBusPendingCallWatcher* call, const QString& method) {
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    if (!reply.isError()) {
        settle(fromPortal(QVariant::fromValue(reply.value())));
        return;
    }
    const QDBusError::ErrorType error = reply.error().type();
    // Read is what Debian 12's portal (1.16) offers; later ones may keep only ReadOne.
    if (error == QDBusError::UnknownMethod && method == QLatin1String("Read")) {
        read(QStringLiteral("ReadOne"));
        return;
    }
    // No portal, or one without the setting, is an ordinary desktop: the fallback stands.
    const bool ordinary =
        error == QDBusError::ServiceUnknown || error == QDBusError::UnknownMethod ||
        error == QDBusError::UnknownObject || error == QDBusError::UnknownInterface ||
        reply.error().name().startsWith(QLatin1String("org.freedesktop.portal"));
    if (!ordinary) {
        qWarning("The desktop's light or dark appearance could not be read: %s",
                 qPrintable(reply.error().message()));
    }
    settle(std::nullopt);
}

void Appearance::onSettingChanged(const QDBusMessage& change) {
    const QVariantList arguments = change.arguments();
    if (arguments.size() != 3 || arguments[0].toString() != kGroup ||
        arguments[1].toString() != kKey)
        return;
    settle(fromPortal(arguments[2]));
}

void Appearance::settle(std::optional<Scheme> portal) {
    const Scheme scheme = portal.value_or(fallback());
    const bool changed = scheme != scheme_;
    scheme_ = scheme;
    if (changed) {
        QGuiApplication::setPalette(paletteFor(scheme_));
        emit schemeChanged(scheme_);
    }
    if (!settled_) {
        settled_ = true;
        emit settled();
    }
}

}  // namespace zephlora
