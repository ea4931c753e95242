/*
 * Keeps one boolean wish for less motion, fixed by ZEPHLORA_REDUCE_MOTION or else taken from
 * GNOME's and KDE's portal settings. The constructor reads both settings once and follows their
 * changes. Every answer goes through apply, which ignores it while overridden and emits changed
 * only when the answer flips. Whichever desktop setting arrives last decides.
 */
#include "ui/reduced_motion.h"

#include <QCoreApplication>

#include <utility>

#include "ui/settings_portal.h"

namespace zephlora {

namespace {

const QString kGnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeKey = QStringLiteral("enable-animations");
const QString kKdeGroup = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kKdeKey = QStringLiteral("AnimationDurationFactor");

}  // namespace

ReducedMotion& ReducedMotion::instance() {
    // Parented to the application object and made on the first call.
    static ReducedMotion* reader = new ReducedMotion(QCoreApplication::instance());
    return *reader;
}

ReducedMotion::ReducedMotion(QObject* parent) : QObject(parent) {
    // An unset or unrecognised variable gives nothing, and the desktop is followed.
    if (const auto wish = fromOverride(qEnvironmentVariable("ZEPHLORA_REDUCE_MOTION"))) {
        on_ = *wish;
        overridden_ = true;
        return;
    }
    SettingsPortal* portal = SettingsPortal::instance();
    if (portal == nullptr)
        return;
    connect(portal, &SettingsPortal::changed, this,
            [this](const QString& group, const QString& key, const QVariant& value) {
                if ((group == kGnomeGroup && key == kGnomeKey) ||
                    (group == kKdeGroup && key == kKdeKey))
                    apply(group, value);
            });
    // Both desktops' settings are asked for. A read that yields nothing is not applied, so without
    // either setting the answer stays false.
    for (const auto& setting : {std::pair{kGnomeGroup, kGnomeKey}, {kKdeGroup, kKdeKey}}) {
        portal->read(setting.first, setting.second, "wish for less motion", this,
                     [this, group = setting.first](std::optional<QVariant> value) {
                         if (value)
                             apply(group, *value);
                     });
    }
}

std::optional<bool> ReducedMotion::fromOverride(const QString& value) {
    const QString wish = value.trimmed().toLower();
    // Example: " On " trims and lowers to "on" and gives true; "yes" is in neither list and gives
    // nothing.
    if (wish == QLatin1String("1") || wish == QLatin1String("true") || wish == QLatin1String("on"))
        return true;
    if (wish == QLatin1String("0") || wish == QLatin1String("false") ||
        wish == QLatin1String("off"))
        return false;
    return std::nullopt;
}

std::optional<bool> ReducedMotion::fromGnome(const QVariant& enableAnimations) {
    const QVariant value = SettingsPortal::unwrapped(enableAnimations);
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    // enable-animations false means less motion is wanted, hence the inversion.
    return !value.toBool();
}

std::optional<bool> ReducedMotion::fromKde(const QVariant& animationDurationFactor) {
    const QVariant value = SettingsPortal::unwrapped(animationDurationFactor);
    bool ok = false;
    const double factor = value.toDouble(&ok);
    // A bool would convert to a number as well, so it is refused explicitly. Example: 0 or -1
    // gives true, 0.5 gives false, and the text "0" converts and gives true.
    if (!ok || value.metaType() == QMetaType::fromType<bool>())
        return std::nullopt;
    return factor <= 0;
}

void ReducedMotion::setOverride(std::optional<bool> on) {
    // An empty `on` only clears the override; the current answer stays until the next desktop
    // change passes through apply.
    overridden_ = on.has_value();
    if (on && *on != on_) {
        on_ = *on;
        emit changed();
    }
}

void ReducedMotion::apply(const QString& group, const QVariant& value) {
    if (overridden_)
        return;
    const auto wish = group == kGnomeGroup ? fromGnome(value) : fromKde(value);
    if (!wish || *wish == on_)
        return;
    on_ = *wish;
    emit changed();
}

}  // namespace zephlora
