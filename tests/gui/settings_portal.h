#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>

namespace zephlora::test_support {

// Stands in for the desktop portal's Settings interface on a private session bus: it holds the
// "org.freedesktop.appearance" "color-scheme" setting, answers Read (and ReadOne) for it, and
// announces changes with SettingChanged, as xdg-desktop-portal does.
class SettingsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    enum class Methods { both, readOneOnly };

    SettingsPortal(const QString& busAddress, uint colorScheme, Methods methods = Methods::both);
    ~SettingsPortal() override;

    // Owns the portal's name on the bus; false when that failed.
    bool isRegistered() const { return registered_; }
    // Sets the value and announces it, as when the user changes it in the desktop's settings.
    void change(uint colorScheme);
    // Keeps later questions unanswered until release(), like a portal still starting.
    void holdAnswers() { holding_ = true; }
    void release();
    int questions() const { return questions_; }

public slots:
    QDBusVariant Read(const QString& group, const QString& key);
    QDBusVariant ReadOne(const QString& group, const QString& key);

private:
    QDBusVariant answer(const QString& group, const QString& key, bool wrapTwice);

    QDBusConnection connection_;
    uint colorScheme_;
    Methods methods_;
    bool registered_ = false;
    bool holding_ = false;
    int questions_ = 0;
    QList<QDBusMessage> held_;
};

}  // namespace zephlora::test_support
