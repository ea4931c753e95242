#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace zephlora {

// One tray application per user session. The first instance listens on a socket under the
// user's runtime folder; a later one hands it "reopen" and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);

    // The socket path: "zephlora.sock" in QStandardPaths::RuntimeLocation.
    static QString socketPath();

    // True when another instance took the request (this one should exit). Otherwise this
    // instance now listens, replacing a stale socket that no one answers on.
    bool handOffOrListen();

signals:
    void reopenRequested();

private:
    QLocalServer server_;
};

}  // namespace zephlora
