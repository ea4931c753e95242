/*
 * Keeps one process-wide reduced-motion flag. If the environment variable parses, it fixes the
 * value and the desktop portal is never asked. Otherwise the constructor subscribes to the
 * portal's SettingChanged signal and asynchronously reads the GNOME and KDE keys. Replies and
 * signals both go through apply, which maps the value and emits changed only when the flag flips.
 * setOverride can later pin the flag or release it.
 */
#include "handoff/ui/reduced_motion.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace zephlora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeKey = QStringLiteral("enable-animations");
const QString kKdeGroup = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kKdeKey = QStringLiteral("AnimationDurationFactor");

// Read wraps the setting in one variant more than the change signal does.
QVariant unwrapped(QVariant value) {
    // Loops rather than unwrapping once, so both the doubly wrapped read reply and the signal's
    // value end as a plain value.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

}  // namespace

ReducedMotion& ReducedMotion::instance() {
    // Created on the first call and parented to the application object that exists then, so it is
    // deleted with that object.
    static ReducedMotion* reader = new ReducedMotion(QCoreApplication::instance());
    return *reader;
}

ReducedMotion::ReducedMotion(QObject* parent) : QObject(parent) {
    if (const auto wish = fromOverride(qEnvironmentVariable("ZEPHLORA_REDUCE_MOTION"))) {
        on_ = *wish;
        overridden_ = true;
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the flag keeps its initial value; only setOverride can change it.
    if (!bus.isConnected())
        return;
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QDBusMessage)));
    // Both keys are read; if both reply and they disagree, the reply that arrives last decides.
    read(kGnomeGroup, kGnomeKey);
    read(kKdeGroup, kKdeKey);
}

std::optional<bool> ReducedMotion::fromOverride(const QString& value) {
    // For example, " TRUE " becomes "true" and yields true; any other word, such as "yes", yields
    // nothing and the portal is used.
    const QString wish = value.trimmed().toLower();
    if (wish == QLatin1String("1") || wish == QLatin1String("true") || wish == QLatin1String("on"))
        return true;
    if (wish == QLatin1String("0") || wish == QLatin1String("false") ||
        wish == QLatin1String("off"))
        return false;
    return std::nullopt;
}

std::optional<bool> ReducedMotion::fromGnome(const QVariant& enableAnimations) {
    const QVariant value = unwrapped(enableAnimations);
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    // enable-animations false means motion is reduced; a value that is not a bool yields nothing
    // and leaves the flag unchanged.
    return !value.toBool();
}

std::optional<bool> ReducedMotion::fromKde(const QVariant& animationDurationFactor) {
    const QVariant value = unwrapped(animationDurationFactor);
    bool ok = false;
    // A factor of 0 or less means reduced motion: 0.0 gives true and 1.0 gives false. A bool is
    // rejected even though it converts to a number.
    const double factor = value.toDouble(&ok);
    if (!ok || value.metaType() == QMetaType::fromType<bool>())
        return std::nullopt;
    return factor <= 0;
}

void ReducedMotion::setOverride(std::optional<bool> on) {
    // Passing nothing only unpins the flag; it keeps its current value until the portal's next
    // change, and the keys are not read again.
    overridden_ = on.has_value();
    if (on && *on != on_) {
        on_ = *on;
        emit changed();
    }
}

void ReducedMotion::read(const QString& group, const QString& key) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << group << key;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, group](QDBusPendingCallWatcher* finished) {
                // The watcher is freed once this handler returns; an error reply leaves the flag
                // as it was.
                finished->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                if (!reply.isError())
                    apply(group, QVariant::fromValue(reply.value()));
            });
}

void ReducedMotion::onSettingChanged(const QDBusMessage& change) {
    const QList<QVariant> args = change.arguments();
    // The signal carries the group, the key and the value; shorter messages are ignored.
    if (args.size() < 3)
        return;
    const QString group = args[0].toString();
    const QString key = args[1].toString();
    if ((group == kGnomeGroup && key == kGnomeKey) || (group == kKdeGroup && key == kKdeKey))
        apply(group, args[2]);
}

void ReducedMotion::apply(const QString& group, const QVariant& value) {
    // While pinned, portal replies and changes are dropped.
    if (overridden_)
        return;
    // Any group other than GNOME's is mapped as KDE's; read and onSettingChanged pass only these
    // two groups.
    const auto wish = group == kGnomeGroup ? fromGnome(value) : fromKde(value);
    if (!wish || *wish == on_)
        return;
    on_ = *wish;
    emit changed();
}

}  // namespace zephlora
