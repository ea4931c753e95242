#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>

namespace zephlora {

class ArrivalPanel;
class Receiver;

// Arrivals are never silent: while the Shelf is not on screen, each one posts a desktop
// notification (org.freedesktop.Notifications: the item's name and picture, the sending
// computer, the actions "Show in Shelf" and "Save") and counts as unseen until the Shelf is
// shown. An item the live handoff's arrival panel already showed gets no notification.
class ArrivalNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(int unseen READ unseen NOTIFY unseenChanged)
public:
    ArrivalNotifier(Receiver* receiver, QDBusConnection bus = QDBusConnection::sessionBus(),
                    QObject* parent = nullptr);

    int unseen() const { return unseen_; }
    // Whether the Shelf is on screen now; arrivals meanwhile are seen at once.
    void setShelfVisible(bool visible);
    // The arrival panel showed this item (upper-case id): no notification for it. In time when
    // called before control returns to the event loop after the arrival, or any time earlier.
    void arrivalPanelShown(const QString& id);
    // Takes over the arrival panel's announcing: an item its card shows gets no notification, one
    // it cannot show gets this notifier's (while the Shelf is hidden), and the panel posts none
    // of its own.
    void follow(ArrivalPanel& panel);

signals:
    void unseenChanged();
    // The notification's "Show in Shelf" (or a click on it) for this item.
    void showShelfRequested(const QString& id);
    // A notification was posted (its server's id), for tests and logs.
    void posted(uint notification, const QString& id);

private slots:
    // The server's signals, for every program's notifications.
    void actionInvoked(uint notification, const QString& action);
    void closed(uint notification, uint reason);

private:
    void arrived(const QString& id, const QString& sender);
    void post(const QString& id, const QString& sender);

    Receiver* receiver_;
    QDBusConnection bus_;
    bool shelfVisible_ = false;
    int unseen_ = 0;
    QSet<QString> shownInPanel_;
    std::map<uint, QString> notifications_;  // server's id → item id
};

}  // namespace zephlora
