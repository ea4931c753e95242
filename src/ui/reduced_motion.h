#pragma once

#include <QObject>
#include <QVariant>

#include <optional>

namespace zephlora {

// The desktop's wish for less motion, read through the freedesktop settings portal: GNOME's
// "enable-animations" false, or KDE's animation speed factor 0. ZEPHLORA_REDUCE_MOTION=1 (or 0)
// overrides both. Main thread only.
class ReducedMotion : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool on READ isOn NOTIFY changed)

public:
    // The application's one reader, made on first use.
    static ReducedMotion& instance();

    bool isOn() const { return on_; }
    // Fixes the answer regardless of the desktop (what ZEPHLORA_REDUCE_MOTION does); nothing
    // follows the desktop again.
    void setOverride(std::optional<bool> on);

    // What one reading says; nothing when it expresses no wish.
    static std::optional<bool> fromOverride(const QString& value);
    static std::optional<bool> fromGnome(const QVariant& enableAnimations);
    static std::optional<bool> fromKde(const QVariant& animationDurationFactor);

signals:
    void changed();

private:
    explicit ReducedMotion(QObject* parent = nullptr);
    void apply(const QString& group, const QVariant& value);

    bool on_ = false;
    bool overridden_ = false;
};

}  // namespace zephlora
