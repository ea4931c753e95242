#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>

namespace zephlora {

// Posts freedesktop notifications (org.freedesktop.Notifications over D-Bus) with a
// "Show in Shelf" action, so that an arrival is never silent where no panel can be shown.
class DesktopNotification : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kShowShelfAction = "show-shelf";

    explicit DesktopNotification(QObject* parent = nullptr);

    // Nothing happens without a session bus or a notification server.
    void post(const QString& summary, const QString& body);
    // How many notifications were asked for, whether or not a server took them.
    int posted() const { return posted_; }

signals:
    void showShelfRequested();

private slots:
    void onActionInvoked(const QDBusMessage& message);

private:
    QList<uint> ids_;
    int posted_ = 0;
};

}  // namespace zephlora
