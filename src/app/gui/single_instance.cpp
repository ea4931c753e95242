#include "app/gui/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace zephlora {

namespace {
constexpr int kTimeoutMs = 2000;
const QByteArray kReopen = QByteArrayLiteral("reopen\n");
}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    if (socket->readLine() == kReopen)
                        emit reopenRequested();
                }
            });
        }
    });
}

QString SingleInstance::socketPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("zephlora.sock"));
}

bool SingleInstance::handOffOrListen() {
    const QString path = socketPath();
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(kTimeoutMs)) {
        socket.write(kReopen);
        socket.waitForBytesWritten(kTimeoutMs);
        socket.disconnectFromServer();
        return true;
    }
    // Nothing answers: a socket file left by a crash goes.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path))
        qWarning("zephlora: cannot listen on %s: %s", qPrintable(path),
                 qPrintable(server_.errorString()));
    return false;
}

}  // namespace zephlora
