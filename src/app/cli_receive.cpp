#include <QCoreApplication>

#include "app/cli.h"
#include "app/cli_support.h"
#include "app/signal_watcher.h"
#include "protocol/wire_constants.h"
#include "receiver/receiver.h"
#include "receiver/receiver_lock.h"
#include "receiver/receiver_takeover.h"

namespace zephlora::cli {

int receive(const QStringList& arguments) {
    CommandParser parser(QStringLiteral("zephlora receive [--port N]"),
                         QStringLiteral("Receives items from paired devices and keeps them on the "
                                        "Shelf until stopped with Ctrl-C."));
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Listen on port N (default: any free port)."),
        QStringLiteral("N"));
    parser.options().addOption(portOption);
    if (auto status = parser.parse(arguments, 0, 0))
        return *status;

    Receiver::Options options;
    if (parser.options().isSet(portOption)) {
        bool ok = false;
        const uint port = parser.options().value(portOption).toUInt(&ok);
        if (!ok || port == 0 || port > 65535) {
            return fail(QStringLiteral("The port must be a number from 1 to 65535."));
        }
        options.port = static_cast<std::uint16_t>(port);
    }

    // One receiver per user: a second one would answer senders with a Shelf of its own.
    ReceiverLock lock;
    try {
        if (!lock.tryAcquire())
            return fail(ReceiverTakeover::alreadyReceiving(lock));
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    SignalWatcher watcher;
    Receiver receiver(options);
    if (receiver.connection().state == Receiver::Connection::State::Unavailable) {
        return fail(QStringLiteral("Receiver unavailable: ") + receiver.connectionText());
    }
    if (!receiver.notice().isEmpty())
        printLine(receiver.notice());
    printLine(QStringLiteral("Ready on port ") + QString::number(receiver.port()));

    QObject::connect(&receiver, &Receiver::itemArrived, [](const ReceivedFile& file) {
        printLine(QStringLiteral("On Shelf: ") +
                  QString::fromStdString(file.url.filename().string()));
    });
    // A peer's live drag: its start and end, not every pose.
    QObject::connect(&receiver, &Receiver::previewEvent, [](const DragPreviewEvent& event) {
        switch (event.kind) {
            case DragPreviewEvent::Kind::begin:
                printLine(QStringLiteral("Live preview ") +
                          QString::fromStdString(event.id.upper()));
                return;
            case DragPreviewEvent::Kind::release:
                printLine(QStringLiteral("Live preview released"));
                return;
            case DragPreviewEvent::Kind::end:
                printLine(QStringLiteral("Live preview ended"));
                return;
            case DragPreviewEvent::Kind::move:
                return;
        }
    });
    QObject::connect(&receiver, &Receiver::noticeChanged, [&receiver] {
        if (!receiver.notice().isEmpty())
            printLine(receiver.notice());
    });
    const auto reportConnection = [&receiver] {
        switch (receiver.connection().state) {
            case Receiver::Connection::State::Ready: {
                const auto backend = receiver.advertisingBackend();
                printLine(
                    QStringLiteral("Advertised as ") +
                    QString::fromStdString(receiver.pairing()->serviceName()) +
                    QStringLiteral(" (") +
                    QString::fromLatin1(kDesktopServiceType.data(), kDesktopServiceType.size()) +
                    QStringLiteral(") through ") +
                    (backend == dnssd::BackendKind::daemon
                         ? QStringLiteral("the system's avahi-daemon")
                         : QStringLiteral("zephlora's own mDNS stack")));
                return;
            }
            case Receiver::Connection::State::Unavailable:
                printLine(QStringLiteral("Receiver unavailable: ") + receiver.connectionText());
                return;
            case Receiver::Connection::State::Starting:
                return;
        }
    };
    reportConnection();
    QObject::connect(&receiver, &Receiver::connectionChanged, reportConnection);
    QObject::connect(&watcher, &SignalWatcher::interrupted, [&receiver] {
        // Cancels transfers in flight; each removes its staging entry before this returns.
        receiver.shutdown();
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

}  // namespace zephlora::cli
