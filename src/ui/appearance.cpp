/*
 * Decides between the light and the dark Fusion palette and puts it on the whole application. The
 * constructor sets a palette at once, from ZEPHLORA_APPEARANCE when that names a scheme and
 * otherwise from GTK_THEME. Then, when a session bus exists, it asks the settings portal and
 * follows its change signal. Every portal answer or change passes through settle, which swaps the
 * palette only when the scheme differs and marks the preference settled once. whenSettled lets a
 * caller wait for that first settling, bounded by a time limit.
 */
#include "ui/appearance.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <memory>

#include "ui/fusion_palette.h"
#include "ui/settings_portal.h"

namespace zephlora {

namespace {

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
        // A valid override returns before the portal is touched, so desktop changes are never
        // followed and the preference counts as settled from the start.
        if (const auto chosen = fromOverride(wish)) {
            scheme_ = *chosen;
            QGuiApplication::setPalette(paletteFor(scheme_));
            settled_ = true;
            return;
        }
        qWarning("ZEPHLORA_APPEARANCE=%s is neither light nor dark; following the desktop",
                 qPrintable(wish));
    }
    // A palette is set at once, so windows opened before the portal answers already have one.
    scheme_ = fallback();
    QGuiApplication::setPalette(paletteFor(scheme_));
    SettingsPortal* portal = SettingsPortal::instance();
    // Without a session bus there is nothing more to learn, so the GTK_THEME reading is final.
    if (portal == nullptr) {
        settled_ = true;
        return;
    }
    // Subscribing before the read means a change that arrives before the read's answer also
    // settles the preference.
    connect(portal, &SettingsPortal::changed, this,
            [this](const QString& group, const QString& key, const QVariant& value) {
                if (group == kGroup && key == kKey)
                    settle(fromPortal(value));
            });
    portal->read(kGroup, kKey, "light or dark appearance", this,
                 [this](std::optional<QVariant> value) {
                     settle(value ? fromPortal(*value) : std::nullopt);
                 });
}

void Appearance::whenSettled(std::chrono::milliseconds limit, QObject* context,
                             std::function<void()> action) {
    if (settled_) {
        action();
        return;
    }
    // The shared flag lets whichever of the signal and the timer fires first run `action`; the
    // other then does nothing. Both are bound to `context`, so neither runs once it is gone.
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
    const QVariant inner = SettingsPortal::unwrapped(value);
    if (inner.metaType() != QMetaType::fromType<uint>())
        return std::nullopt;
    // Example: 1 gives dark and 2 gives light; 0 or any other number gives nothing. A value that
    // is not a uint after unwrapping also gives nothing.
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
    // Example: "Adwaita-Dark " trims and lowers to "adwaita-dark", so it gives dark; "Adwaita" or
    // an empty GTK_THEME gives light.
    return name.endsWith(QLatin1String(":dark")) || name.endsWith(QLatin1String("-dark"))
               ? Scheme::dark
               : Scheme::light;
}

void Appearance::adoptPalette(QQuickWindow* window) {
    // Sending the application's palette-change event straight to the window makes it take up the
    // current application palette as if it had just changed.
    QEvent change(QEvent::ApplicationPaletteChange);
    QCoreApplication::sendEvent(window, &change);
}

void Appearance::settle(std::optional<Scheme> portal) {
    // A portal answer with no preference, or a failed read, falls back to GTK_THEME, which
    // value_or reads anew on every call.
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
