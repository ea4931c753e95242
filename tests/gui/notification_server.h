#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace zephlora::test_support {

// Stands in for the desktop's notification server (org.freedesktop.Notifications) on a private
// session bus: keeps every Notify it gets and announces actions as a server does when the user
// clicks one.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        uint id = 0;
        QString appName;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit NotificationServer(const QString& busAddress);
    ~NotificationServer() override;

    bool isRegistered() const { return registered_; }
    const std::vector<Notification>& received() const { return received_; }
    // The user chose `action` on notification `id`.
    void invoke(uint id, const QString& action);
    // The notification as a server would draw it, for a screenshot.
    static QImage draw(const Notification& notification);

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();

private:
    QDBusConnection connection_;
    bool registered_ = false;
    std::vector<Notification> received_;
};

}  // namespace zephlora::test_support
