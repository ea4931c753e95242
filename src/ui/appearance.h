#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QQuickWindow;

namespace zephlora {

// The desktop's light or dark preference, put on the application as its palette so that every
// window follows it, also while it runs. Qt 6.4 does not read it itself: it comes from the
// freedesktop portal's "org.freedesktop.appearance" setting, and without a portal from
// GTK_THEME. ZEPHLORA_APPEARANCE=light|dark overrides both.
class Appearance : public QObject {
    Q_OBJECT
public:
    enum class Scheme { light, dark };

    explicit Appearance(QObject* parent = nullptr);

    Scheme scheme() const { return scheme_; }
    // The preference is known: from the override, the portal's answer or the fallback.
    bool isSettled() const { return settled_; }
    // Runs `action` once the preference is known, or after `limit` at the latest, so a window
    // can open in the right colours without waiting long for a slow portal.
    void whenSettled(std::chrono::milliseconds limit, QObject* context,
                     std::function<void()> action);

    // The readings behind the preference; nothing when they express none.
    static std::optional<Scheme> fromOverride(const QString& value);
    static std::optional<Scheme> fromPortal(const QVariant& value);
    static Scheme fromGtkTheme(const QString& theme);

    // Gives a Qt Quick window made after the palette was set that palette. Qt 6.4's Quick
    // Controls start each window in the platform theme's palette (light on a plain X11 desktop)
    // and take up the application's only when it changes.
    static void adoptPalette(QQuickWindow* window);

signals:
    void schemeChanged(zephlora::Appearance::Scheme scheme);
    void settled();

private:
    void settle(std::optional<Scheme> portal);

    Scheme scheme_ = Scheme::light;
    bool settled_ = false;
};

}  // namespace zephlora
