/*
 * Answers the portal's Settings interface on a private bus for a single key, appearance
 * color-scheme, whose value change() updates and announces. Read and ReadOne both go through
 * answer. answer counts questions that arrive over D-Bus, parks them while holdAnswers is in
 * effect, and answers any other key with NotFound. release then replies to each parked message
 * under the same rules. Read wraps the value twice, ReadOne once.
 */
#include "gui/settings_portal.h"

namespace zephlora::test_support {

namespace {

const QString kConnection = QStringLiteral("settings-portal");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

}  // namespace

SettingsPortal::SettingsPortal(const QString& busAddress, uint colorScheme, Methods methods)
    : connection_(QDBusConnection::connectToBus(busAddress, kConnection)),
      colorScheme_(colorScheme),
      methods_(methods) {
    // The service name is the portal's Desktop name, while the exported interface is Settings.
    registered_ = connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                  connection_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

SettingsPortal::~SettingsPortal() {
    connection_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(kConnection);
}

void SettingsPortal::change(uint colorScheme) {
    colorScheme_ = colorScheme;
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(colorScheme));
    connection_.send(signal);
}

void SettingsPortal::release() {
    holding_ = false;
    for (QDBusMessage& question : held_) {
        // A parked message is replied to according to the method it called, so a Read question
        // still gets the double wrapping.
        const bool twice = question.member() == QLatin1String("Read");
        // A question parked before change() is answered with the current value, not the value it
        // had when it was asked.
        connection_.send(question.createReply(
            QVariant::fromValue(answer(question.arguments().value(0).toString(),
                                       question.arguments().value(1).toString(), twice))));
    }
    held_.clear();
}

QDBusVariant SettingsPortal::Read(const QString& group, const QString& key) {
    // With readOneOnly, Read fails with UnknownMethod and only ReadOne works.
    if (methods_ == Methods::readOneOnly) {
        sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method 'Read'"));
        return {};
    }
    return answer(group, key, true);
}

QDBusVariant SettingsPortal::ReadOne(const QString& group, const QString& key) {
    return answer(group, key, false);
}

QDBusVariant SettingsPortal::answer(const QString& group, const QString& key, bool wrapTwice) {
    // release calls answer directly rather than over D-Bus, so its replies are neither counted
    // again nor parked again.
    if (calledFromDBus()) {
        ++questions_;
        if (holding_) {
            // A delayed reply stops Qt from replying when the slot returns; the kept message is
            // answered later in release.
            setDelayedReply(true);
            held_.append(message());
            return {};
        }
    }
    if (group != QLatin1String("org.freedesktop.appearance") ||
        key != QLatin1String("color-scheme")) {
        // The NotFound error is only sent to D-Bus callers; a direct call just gets an empty
        // variant.
        if (calledFromDBus()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
        }
        return {};
    }
    // The deprecated Read answers a variant inside a variant.
    const QDBusVariant value{QVariant::fromValue(colorScheme_)};
    return wrapTwice ? QDBusVariant(QVariant::fromValue(value)) : value;
}

}  // namespace zephlora::test_support
