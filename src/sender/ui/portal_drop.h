#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include "sender/mac_sender.h"

namespace zephlora {

// A drop on the stage. File managers give file URLs (text/uri-list); sandboxed applications give
// a key of the desktop portal's file transfer, which the portal turns into paths.
class PortalDrop : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    static constexpr const char* kMimeType = "application/vnd.portal.filetransfer";

    using QObject::QObject;

    // False when the drop is refused (busy, or nothing in it). A portal key is asked for its
    // files asynchronously; the first one is then prepared.
    Q_INVOKABLE bool drop(zephlora::MacSender* sender, const QList<QUrl>& urls,
                          const QString& portalKey);
};

}  // namespace zephlora
