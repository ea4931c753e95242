#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QUrl>

#include "sender/mac_sender.h"

namespace zephlora {

// One tray application per user session. The first instance listens on a socket under the
// user's runtime folder; a later one hands it "reopen", or the files it was asked to open, and
// leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);

    // The socket path: "zephlora.sock" in QStandardPaths::RuntimeLocation.
    static QString socketPath();

    // True when another instance took the request (this one should exit). Otherwise this
    // instance now listens, replacing a stale socket that no one answers on. Files to open go
    // to the send window of `destination`.
    bool handOffOrListen(const QList<QUrl>& open = {},
                         MacSender::Destination destination = MacSender::Destination::Duo);

    // The line that carries a request: "reopen", or "open" ("open-computer", "open-windows")
    // and the URLs, encoded.
    static QByteArray requestLine(const QList<QUrl>& open,
                                  MacSender::Destination destination = MacSender::Destination::Duo);

signals:
    void reopenRequested();
    void openRequested(const QList<QUrl>& urls, MacSender::Destination destination);

private:
    QLocalServer server_;
};

}  // namespace zephlora
