/*
 * Runs `receive`: validates `--port`, takes the per-user `ReceiverLock`, starts a `Receiver` and
 * reports its signals through `ReceiveLog` until `SignalWatcher::interrupted` shuts it down and
 * quits the event loop. `ReceiveLog` prints each event as text or, with `--json`, as one compact
 * JSON object per line. It limits progress to one line a second per transfer. In text mode it
 * drops a notice that repeats the failure just printed.
 */
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <chrono>
#include <map>
#include <utility>

#include "app/cli.h"
#include "app/cli_command.h"
#include "app/cli_support.h"
#include "app/signal_watcher.h"
#include "protocol/wire_constants.h"
#include "receiver/receiver.h"
#include "receiver/receiver_lock.h"
#include "receiver/receiver_takeover.h"

namespace zephlora::cli {

namespace {

// Prints the receiver's events as text lines or, for scripts, one JSON object per line.
class ReceiveLog {
public:
    explicit ReceiveLog(bool json) : json_(json) {}

    // JSON output is {"event":"ready","port":N}; text output adds how to pair from another
    // computer.
    void ready(const Receiver& receiver) {
        if (json_) {
            emitJson({{"event", "ready"}, {"port", receiver.port()}});
            return;
        }
        printLine(QStringLiteral("Ready on port ") + QString::number(receiver.port()));
        printLine(QStringLiteral(
            "To pair: run `zephlora code` here, then on the other computer "
            "`zephlora pair computer NAME CODE` (NAME is what to call this one there)."));
    }

    void progress(const IncomingProgress& progress) {
        using Clock = std::chrono::steady_clock;
        // `lastLine_` holds, per transfer id, when its last progress line was printed; no entry
        // means this is the transfer's first event.
        const auto now = Clock::now();
        const auto last = lastLine_.find(progress.transfer);
        const bool first = last == lastLine_.end();
        // A line when a transfer begins, then at most one a second.
        if (!first && now - last->second < std::chrono::seconds(1))
            return;
        // The time is stored only when a line is printed. Events at 0.0, 0.4 and 1.1 s print at
        // 0.0 and 1.1.
        lastLine_[progress.transfer] = now;
        if (json_) {
            // The casts select `QJsonValue`'s `qint64` constructor; JSON numbers are read as
            // doubles, so counts above 2^53 lose precision.
            emitJson({{"event", "progress"},
                      {"transfer", static_cast<qint64>(progress.transfer)},
                      {"name", progress.name},
                      {"sender", progress.sender},
                      {"folder", progress.isFolder},
                      {"bytes", static_cast<qint64>(progress.bytesDone)},
                      {"total", static_cast<qint64>(progress.bytesTotal)}});
            return;
        }
        const QString name = progress.name;
        if (first) {
            // The first line shows the total size in SI units with one decimal, so 1,500,000 bytes
            // reads as "1.5 MB"; later lines show the percentage.
            printLine(QStringLiteral("Receiving ") + name + QStringLiteral(" (") +
                      QLocale::system().formattedDataSize(progress.bytesTotal, 1,
                                                          QLocale::DataSizeSIFormat) +
                      QStringLiteral(") from ") + progress.sender + QChar(0x2026));
        } else {
            printLine(QStringLiteral("Receiving ") + name + QChar(0x2026) +
                      QStringLiteral(" %1%").arg(progress.percent()));
        }
    }

    void arrived(const ReceivedFile& file) {
        const QString name = QString::fromStdString(file.url.filename().string());
        if (json_) {
            emitJson({{"event", "arrived"},
                      {"name", name},
                      {"path", QString::fromStdString(file.url.string())},
                      {"folder", file.isFolder}});
            return;
        }
        printLine(QStringLiteral("On Shelf: ") + name);
    }

    void failed(const IncomingProgress* progress, const QString& text) {
        // Dropping the entry makes a later event with the same id print as a new transfer.
        if (progress)
            lastLine_.erase(progress->transfer);
        // Remembered so that a following notice with the same text is not printed again.
        lastFailure_ = text;
        if (json_) {
            QJsonObject object{{"event", "failed"}, {"error", text}};
            // A null `progress` is a receiver-wide failure, printed as bare text without a
            // transfer.
            if (progress) {
                object.insert(QStringLiteral("transfer"), static_cast<qint64>(progress->transfer));
                object.insert(QStringLiteral("name"), progress->name);
                object.insert(QStringLiteral("sender"), progress->sender);
            }
            emitJson(object);
            return;
        }
        printLine(progress
                      ? QStringLiteral("Failed: ") + progress->name + QStringLiteral(": ") + text
                      : text);
    }

    // Lines for people only: which mDNS stack advertises, notices.
    void note(const QString& text) {
        // A failure's notice repeats the line just printed for it.
        if (!json_ && text != std::exchange(lastFailure_, QString()))
            printLine(text);
    }

private:
    static void emitJson(const QJsonObject& object) {
        // Compact JSON puts each object on a single line, one line per event.
        printLine(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    bool json_;
    // Text of the latest failure, cleared by the next text-mode notice.
    QString lastFailure_;
    // Entries are removed only when a transfer fails.
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> lastLine_;
};

}  // namespace

int receive(const Invocation& invocation) {
    Receiver::Options options;
    if (invocation.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const uint port = invocation.value(QStringLiteral("port")).toUInt(&ok);
        // `toUInt` rejects non-numbers; 0 and anything above 65535, such as 70000, are refused. An
        // unset `--port` leaves the options' default.
        if (!ok || port == 0 || port > 65535)
            return fail(QStringLiteral("The port must be a number from 1 to 65535."));
        options.port = static_cast<std::uint16_t>(port);
    }
    ReceiveLog log(invocation.isSet(QStringLiteral("json")));

    // One receiver per user: a second one would answer senders with a Shelf of its own.
    ReceiverLock lock;
    try {
        // `false` means another receiver holds the lock, and `alreadyReceiving` describes it.
        if (!lock.tryAcquire())
            return fail(ReceiverTakeover::alreadyReceiving(lock));
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    SignalWatcher watcher;
    Receiver receiver(options);
    // Only an immediate failure ends the command; later changes to Unavailable are logged and it
    // keeps running.
    if (receiver.connection().state == Receiver::Connection::State::Unavailable)
        return fail(QStringLiteral("Receiver unavailable: ") + receiver.connectionText());
    // The notice present at start is printed before "Ready"; later ones arrive through
    // `noticeChanged`.
    if (!receiver.notice().isEmpty())
        log.note(receiver.notice());
    log.ready(receiver);

    // The lambdas capture `log` by reference, which stays valid because the event loop runs inside
    // this function.
    QObject::connect(&receiver, &Receiver::itemArrived,
                     [&log](const ReceivedFile& file) { log.arrived(file); });
    QObject::connect(&receiver, &Receiver::incomingProgress,
                     [&log](const IncomingProgress& progress) { log.progress(progress); });
    QObject::connect(&receiver, &Receiver::incomingFailed,
                     [&log](const IncomingProgress& progress, const QString& text) {
                         log.failed(&progress, text);
                     });
    // A peer's live drag: its start and end, not every pose.
    QObject::connect(&receiver, &Receiver::previewEvent, [&log](const DragPreviewEvent& event) {
        switch (event.kind) {
            case DragPreviewEvent::Kind::begin:
                log.note(QStringLiteral("Live preview ") +
                         QString::fromStdString(event.id.upper()));
                return;
            case DragPreviewEvent::Kind::release:
                log.note(QStringLiteral("Live preview released"));
                return;
            case DragPreviewEvent::Kind::end:
                log.note(QStringLiteral("Live preview ended"));
                return;
            // Pose updates are ignored.
            case DragPreviewEvent::Kind::move:
                return;
        }
    });
    QObject::connect(&receiver, &Receiver::noticeChanged, [&receiver, &log] {
        if (!receiver.notice().isEmpty())
            log.note(receiver.notice());
    });
    // Run once for the current state, then on each `connectionChanged`. Ready notes the service
    // name and type and which mDNS stack advertises.
    const auto reportConnection = [&receiver, &log] {
        switch (receiver.connection().state) {
            case Receiver::Connection::State::Ready: {
                const auto backend = receiver.advertisingBackend();
                log.note(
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
                // Goes through `failed` with no transfer, so the text is remembered and a matching
                // notice is not printed twice.
                log.failed(nullptr,
                           QStringLiteral("Receiver unavailable: ") + receiver.connectionText());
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
    // Blocks until `quit` and returns the event loop's exit code as the command's status.
    return QCoreApplication::exec();
}

}  // namespace zephlora::cli
