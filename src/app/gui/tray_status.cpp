/*
 * Builds the tooltip in a fixed order of precedence: a transfer in progress wins, then the unseen
 * count, then the connection state.
 */
#include "app/gui/tray_status.h"

namespace zephlora {

QString TrayStatus::text() const {
    if (!receivingName.isEmpty()) {
        if (receivingPercent < 0)
            return QStringLiteral("Receiving %1").arg(receivingName);
        // For example, "photo.png" at 40 gives "Receiving photo.png 40 %"; an unknown percent (-1)
        // leaves the number out.
        return QStringLiteral("Receiving %1 %2 %").arg(receivingName).arg(receivingPercent);
    }
    if (unseen == 1)
        return QStringLiteral("1 new item");
    if (unseen > 1)
        return QStringLiteral("%1 new items").arg(unseen);
    switch (connection) {
        case Connection::ready:
            return QStringLiteral("Ready");
        case Connection::starting:
            return QStringLiteral("Starting\u2026");
        case Connection::unavailable:
            // An empty reason falls back to the plain word.
            return connectionText.isEmpty() ? QStringLiteral("Unavailable") : connectionText;
    }
    // Reached only for a value outside the enum.
    return {};
}

}  // namespace zephlora
