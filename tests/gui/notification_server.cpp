/*
 * Plays the freedesktop notification server on a private bus. The constructor opens its own named
 * connection, exports this object's slots at the standard path and takes the service name; the
 * destructor undoes both. Notify records each call in order and numbers the calls by position, so
 * an id is its index plus one. invoke emits ActionInvoked as a desktop does on a click, and draw
 * renders a recorded notification for screenshots.
 */
#include "gui/notification_server.h"

#include <QDBusMessage>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QUrl>

namespace zephlora::test_support {

namespace {

const QString kConnection = QStringLiteral("notification-server");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

NotificationServer::NotificationServer(const QString& busAddress)
    : connection_(QDBusConnection::connectToBus(busAddress, kConnection)) {
    // registered_ is true only if both steps succeed; because of the short-circuit, the service
    // name is not requested when exporting the object fails.
    registered_ = connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                  connection_.registerService(kInterface);
}

NotificationServer::~NotificationServer() {
    connection_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(kConnection);
}

uint NotificationServer::Notify(const QString& appName, uint, const QString& appIcon,
                                const QString& summary, const QString& body,
                                const QStringList& actions, const QVariantMap& hints, int) {
    // replacesId is ignored, so every call adds a new entry with a fresh id; ids run 1, 2, 3 and
    // are never reused.
    const uint id = static_cast<uint>(received_.size()) + 1;
    received_.push_back({id, appName, appIcon, summary, body, actions, hints});
    return id;
}

QStringList NotificationServer::GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

// The id is not checked against received_, which lets a test announce an id that was never posted.
void NotificationServer::invoke(uint id, const QString& action) {
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
    signal << id << action;
    connection_.send(signal);
}

QImage NotificationServer::draw(const Notification& notification) {
    QImage card(360, 110, QImage::Format_ARGB32);
    card.fill(QColor(0x30, 0x30, 0x34));
    QPainter painter(&card);
    painter.setRenderHint(QPainter::Antialiasing);
    int left = 14;
    const QString imagePath = notification.hints.value(QStringLiteral("image-path")).toString();
    const QImage picture(QUrl(imagePath).toLocalFile());
    // The picture is null when there is no image-path hint or the file cannot be loaded; the text
    // then starts at x 14 instead of 80.
    if (!picture.isNull()) {
        painter.drawImage(QRect(12, 12, 56, 56), picture.scaled(56, 56, Qt::KeepAspectRatio));
        left = 80;
    }
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(14);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(left, 12, 360 - left - 12, 20), Qt::AlignLeft, notification.summary);
    font.setBold(false);
    font.setPixelSize(12);
    painter.setFont(font);
    painter.drawText(QRect(left, 36, 360 - left - 12, 20), Qt::AlignLeft, notification.body);
    // Every action but the click on the card itself ("default") is a button.
    int x = 12;
    // The i + 1 bound skips a trailing key that has no label. With six entries, "default" at 0 is
    // skipped, the button for "show" at 2 goes at x 12 and the one for "save" at 4 goes at x 130.
    for (qsizetype i = 0; i + 1 < notification.actions.size(); i += 2) {
        if (notification.actions[i] == QLatin1String("default"))
            continue;
        const QRect button(x, 76, 110, 24);
        painter.setPen(QColor(0x60, 0x60, 0x66));
        painter.setBrush(QColor(0x44, 0x44, 0x4a));
        painter.drawRoundedRect(button, 5, 5);
        painter.setPen(Qt::white);
        painter.drawText(button, Qt::AlignCenter, notification.actions[i + 1]);
        x += 118;
    }
    return card;
}

}  // namespace zephlora::test_support
