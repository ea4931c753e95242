#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace zephlora {

// The freedesktop settings portal, read and followed for the desktop preferences the windows
// honour (light or dark, less motion). Main thread only.
class SettingsPortal : public QObject {
    Q_OBJECT
public:
    // The application's one reader, made on first use; nothing when there is no session bus.
    static SettingsPortal* instance();

    // Reads one setting and hands its value to `done` in `context`; nothing when the portal, the
    // setting or the bus is missing. An unexpected failure is also logged, naming `what`.
    void read(const QString& group, const QString& key, const char* what, QObject* context,
              std::function<void(std::optional<QVariant>)> done);

    // A setting's value without the variants the portal wraps it in (Read adds one more than
    // ReadOne and the change signal).
    static QVariant unwrapped(QVariant value);

signals:
    // A setting changed; `value` is unwrapped.
    void changed(const QString& group, const QString& key, const QVariant& value);

private slots:
    void onSettingChanged(const QDBusMessage& change);

private:
    explicit SettingsPortal(QObject* parent);
    void call(const QString& method, const QString& group, const QString& key, const char* what,
              QObject* context, std::function<void(std::optional<QVariant>)> done);
};

}  // namespace zephlora
