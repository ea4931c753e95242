#include "app/gui/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace zephlora {

namespace {
constexpr int kTimeoutMs = 2000;
const QByteArray kReopen = QByteArrayLiteral("reopen\n");
const QByteArray kOpen = QByteArrayLiteral("open");
// A request line is short; a peer that sends more without a line break is dropped.
constexpr qint64 kMaxLine = 1 << 20;
}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine(kMaxLine);
                    if (line == kReopen) {
                        emit reopenRequested();
                        continue;
                    }
                    const QList<QByteArray> words = line.trimmed().split(' ');
                    if (words.size() < 2 || words.first() != kOpen)
                        continue;
                    QList<QUrl> urls;
                    for (qsizetype i = 1; i < words.size(); ++i) {
                        const QUrl url = QUrl::fromEncoded(words[i], QUrl::StrictMode);
                        if (url.isValid())
                            urls.append(url);
                    }
                    emit openRequested(urls);
                }
                if (socket->bytesAvailable() > kMaxLine)
                    socket->abort();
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

QByteArray SingleInstance::requestLine(const QList<QUrl>& open) {
    if (open.isEmpty())
        return kReopen;
    QByteArray line = kOpen;
    for (const QUrl& url : open)
        line += ' ' + url.toEncoded();
    return line + '\n';
}

bool SingleInstance::handOffOrListen(const QList<QUrl>& open) {
    const QString path = socketPath();
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(kTimeoutMs)) {
        socket.write(requestLine(open));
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
