/*
 * Keeps one tray application per session through a local socket. handOffOrListen first tries to
 * connect. If a running instance answers, it writes one request line and returns true; otherwise
 * it removes any leftover socket file and listens. The listening instance reads newline-ended
 * lines from each client: "reopen\n" emits reopenRequested, and a verb followed by space-separated
 * encoded URLs emits openRequested with that verb's destination. requestLine builds exactly the
 * format the reader parses.
 */
#include "app/gui/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace zephlora {

namespace {
// Connecting and writing each wait at most 2 seconds.
constexpr int kTimeoutMs = 2000;
const QByteArray kReopen = QByteArrayLiteral("reopen\n");
// The phone's window, an older instance's only one, keeps the plain word.
const QByteArray kOpen = QByteArrayLiteral("open");
const QByteArray kOpenComputer = QByteArrayLiteral("open-computer");
const QByteArray kOpenWindows = QByteArrayLiteral("open-windows");

// Maps a request's first word to a sender destination. An unknown word gives nullopt, and the line
// is skipped.
std::optional<MacSender::Destination> destinationOf(const QByteArray& verb) {
    if (verb == kOpen)
        return MacSender::Destination::Duo;
    if (verb == kOpenComputer)
        return MacSender::Destination::Mac;
    if (verb == kOpenWindows)
        return MacSender::Destination::Windows;
    return std::nullopt;
}
// A request line is short; a peer that sends more without a line break is dropped.
constexpr qint64 kMaxLine = 1 << 20;
}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            // Each client socket deletes itself once it disconnects.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine(kMaxLine);
                    // Compared before trimming, so only an exact "reopen\n" matches. "reopen\r\n"
                    // falls through and is dropped, since "reopen" is not a verb.
                    if (line == kReopen) {
                        emit reopenRequested();
                        continue;
                    }
                    const QList<QByteArray> words = line.trimmed().split(' ');
                    const auto destination =
                        words.isEmpty() ? std::nullopt : destinationOf(words.first());
                    if (words.size() < 2 || !destination)
                        continue;
                    QList<QUrl> urls;
                    for (qsizetype i = 1; i < words.size(); ++i) {
                        const QUrl url = QUrl::fromEncoded(words[i], QUrl::StrictMode);
                        if (url.isValid())
                            urls.append(url);
                    }
                    emit openRequested(urls, *destination);
                }
                // Whole lines have been consumed here, so what remains is a partial line. Once it
                // passes 1 MiB, the peer is cut off.
                if (socket->bytesAvailable() > kMaxLine)
                    socket->abort();
            });
        }
    });
}

QString SingleInstance::socketPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Falls back to the temp folder when no runtime folder is known.
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("zephlora.sock"));
}

QByteArray SingleInstance::requestLine(const QList<QUrl>& open,
                                       MacSender::Destination destination) {
    if (open.isEmpty())
        return kReopen;
    // Duo, and any destination not named here, uses the plain "open".
    QByteArray line = destination == MacSender::Destination::Mac       ? kOpenComputer
                      : destination == MacSender::Destination::Windows ? kOpenWindows
                                                                       : kOpen;
    for (const QUrl& url : open)
        line += ' ' + url.toEncoded();
    return line + '\n';
}

bool SingleInstance::handOffOrListen(const QList<QUrl>& open, MacSender::Destination destination) {
    const QString path = socketPath();
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(kTimeoutMs)) {
        socket.write(requestLine(open, destination));
        socket.waitForBytesWritten(kTimeoutMs);
        socket.disconnectFromServer();
        return true;
    }
    // Nothing answers: a socket file left by a crash goes.
    QLocalServer::removeServer(path);
    // Limits the socket to the current user.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // A failure to listen is only logged, and this instance starts anyway.
    if (!server_.listen(path))
        qWarning("zephlora: cannot listen on %s: %s", qPrintable(path),
                 qPrintable(server_.errorString()));
    return false;
}

}  // namespace zephlora
