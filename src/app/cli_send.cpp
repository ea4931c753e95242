#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include <filesystem>

#include "app/cli.h"
#include "app/cli_support.h"
#include "app/signal_watcher.h"
#include "app/terminal_progress.h"
#include "protocol/private_files.h"
#include "sender/mac_sender.h"

namespace zephlora::cli {

std::optional<tcp::Endpoint> parseAddress(const QString& text) {
    // HOST:PORT, with an IPv6 host in brackets: [::1]:5000.
    static const QRegularExpression pattern(
        QStringLiteral("^(?:\\[([^\\]]+)\\]|([^:\\[\\]]+)):(\\d{1,5})$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const uint port = match.captured(3).toUInt();
    if (port == 0 || port > 65535)
        return std::nullopt;
    const QString host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    return tcp::Endpoint{host.toStdString(), static_cast<std::uint16_t>(port)};
}

namespace {

std::optional<PlaybackPosition> parsePlayback(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    if (parts.size() == 3 && parts[2] != QStringLiteral("paused"))
        return std::nullopt;
    bool valueOk = false;
    bool scaleOk = false;
    const qlonglong value = parts[0].toLongLong(&valueOk);
    const int timescale = parts[1].toInt(&scaleOk);
    if (!valueOk || !scaleOk || value < 0 || timescale <= 0)
        return std::nullopt;
    return PlaybackPosition{value, timescale, parts.size() == 2};
}

}  // namespace

std::optional<MacSender::Destination> parseDestination(const QString& text) {
    if (text == QStringLiteral("computer") || text == QStringLiteral("mac"))
        return MacSender::Destination::Mac;
    if (text == QStringLiteral("windows"))
        return MacSender::Destination::Windows;
    if (text == QStringLiteral("iphone"))
        return MacSender::Destination::Duo;
    return std::nullopt;
}

int deliver(const Delivery& how, const QString& name,
            std::function<TransferPayload(const StageProgress& progress)> build) {
    MacSender sender(how.destination);
    sender.loadPeers();
    if (!sender.message().isEmpty())
        return fail(sender.message());
    if (how.destination == MacSender::Destination::Duo) {
        try {
            // The phone sends and receives with this computer's own pairing.
            sender.setPairing(private_files::readPairingFile(private_files::kReceiverFile));
        } catch (const std::exception& error) {
            return fail(QString::fromUtf8(error.what()));
        }
    }
    if (!sender.pairing())
        return fail(sender.hint());
    if (how.address) {
        sender.setManualAddress(how.address);
    } else {
        sender.updateEndpoints();
        sender.startBrowsing();
    }
    sender.setPlaybackPosition(how.playback);

    const bool terminal = stdoutIsTerminal();
    std::optional<TerminalProgress> progress;
    std::optional<TerminalProgress> preparation;
    bool cancelled = false;
    int status = 1;

    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::interrupted, [&] {
        cancelled = true;
        sender.cancel();
    });
    QObject::connect(&sender, &MacSender::stateChanged, [&] {
        using Phase = MacSender::Phase;
        const MacSender::State& state = sender.state();
        // Only the running phases; the outcome goes to stdout or stderr once the send ends.
        if (state.phase == Phase::empty || state.phase == Phase::ready)
            return;
        if (state.phase == Phase::preparing && state.percent > 0) {
            // The snapshot's copy: a bar on a terminal; elsewhere the first line said it all.
            if (terminal) {
                if (!preparation) {
                    preparation.emplace(0);
                    preparation->start();
                }
                preparation->show(
                    MacSender::describe({.phase = Phase::preparing, .subject = state.subject}),
                    state.percent);
            }
            return;
        }
        if (preparation) {
            preparation->finish();
            preparation.reset();
        }
        const QString text = sender.message();
        if (terminal && progress && state.phase == Phase::sending && state.percent > 0) {
            // The bar shows the percentage; the text is the phase alone.
            progress->show(MacSender::describe({.phase = Phase::sending, .target = state.target}),
                           state.percent);
        } else if (terminal && progress && state.phase == Phase::saving) {
            progress->show(text, 100);
        } else {
            if (progress)
                progress->finish();
            printLine(text);
        }
    });
    QObject::connect(&sender, &MacSender::prepareFinished, [&](bool success) {
        if (preparation) {
            preparation->finish();
            preparation.reset();
        }
        if (!success || cancelled) {
            if (!success)
                printError(sender.message());
            status = 1;
            QCoreApplication::exit(status);
            return;
        }
        const auto sendNow = [&] {
            progress.emplace(sender.item()->payload.byteCount);
            progress->start();
            sender.send(how.edge);
        };
        if (sender.hasEndpoint()) {
            sendNow();
            return;
        }
        // The peer has not shown up yet: give discovery a bounded time.
        printLine(QStringLiteral("Looking for ") + sender.targetName() +
                  QStringLiteral(" on the network\u2026"));
        auto* timer = new QTimer(&sender);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [&] {
            printError(sender.hint());
            status = 1;
            QCoreApplication::exit(status);
        });
        QObject::connect(&sender, &MacSender::endpointChanged, timer, [&, timer, sendNow] {
            if (!sender.hasEndpoint() || !timer->isActive())
                return;
            timer->stop();
            sendNow();
        });
        timer->start(static_cast<int>(how.waitSeconds * 1000));
    });
    QObject::connect(&sender, &MacSender::sendFinished, [&](bool success) {
        if (progress)
            progress->finish();
        if (success) {
            printLine(sender.message());
            status = 0;
        } else {
            printError(cancelled ? QStringLiteral("Cancelled.") : sender.message());
            status = 1;
        }
        QCoreApplication::exit(status);
    });

    sender.prepareItem(name, std::move(build));
    QCoreApplication::exec();
    // The snapshot is removed with the controller; a cancelled send leaves nothing behind.
    return status;
}

int send(const QStringList& arguments) {
    CommandParser parser(
        QStringLiteral("zephlora send PATH [--to computer|windows|iphone] [--address HOST:PORT] "
                       "[--wait SECONDS] [--edge left|right|top|bottom] "
                       "[--playback VALUE/TIMESCALE[/paused]]"),
        QStringLiteral("Sends one file or folder to a paired device, found on the local network "
                       "or at the address given. A snapshot of the item is sent; Ctrl-C "
                       "cancels."));
    const QCommandLineOption toOption(QStringLiteral("to"),
                                      QStringLiteral("computer (the selected computer, default; "
                                                     "also mac), windows, or iphone."),
                                      QStringLiteral("DEST"), QStringLiteral("computer"));
    const QCommandLineOption addressOption(
        QStringLiteral("address"),
        QStringLiteral("Where the receiver listens, as HOST:PORT, instead of looking for it."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption waitOption(
        QStringLiteral("wait"),
        QStringLiteral("How long to look for the receiver on the network (default 10)."),
        QStringLiteral("SECONDS"), QStringLiteral("10"));
    const QCommandLineOption edgeOption(QStringLiteral("edge"),
                                        QStringLiteral("The screen edge the item is sent towards "
                                                       "(default right)."),
                                        QStringLiteral("EDGE"), QStringLiteral("right"));
    const QCommandLineOption playbackOption(
        QStringLiteral("playback"),
        QStringLiteral("Where a video is, in units of 1/TIMESCALE seconds; add /paused when it "
                       "was not playing. Only for a video."),
        QStringLiteral("VALUE/TIMESCALE[/paused]"));
    parser.options().addOption(toOption);
    parser.options().addOption(addressOption);
    parser.options().addOption(waitOption);
    parser.options().addOption(edgeOption);
    parser.options().addOption(playbackOption);
    if (auto status = parser.parse(arguments, 1, 1))
        return *status;
    const auto& options = parser.options();

    const auto destination = parseDestination(options.value(toOption));
    if (!destination)
        return fail(QStringLiteral("--to takes computer, windows or iphone."));
    const auto edge = sendEdgeFromString(options.value(edgeOption).toStdString());
    if (!edge)
        return fail(QStringLiteral("--edge takes left, right, top or bottom."));
    std::optional<PlaybackPosition> playback;
    if (options.isSet(playbackOption)) {
        playback = parsePlayback(options.value(playbackOption));
        if (!playback) {
            return fail(
                QStringLiteral("--playback takes VALUE/TIMESCALE or "
                               "VALUE/TIMESCALE/paused, with VALUE >= 0 and TIMESCALE > 0."));
        }
    }
    bool waitOk = false;
    const double waitSeconds = options.value(waitOption).toDouble(&waitOk);
    if (!waitOk || waitSeconds < 0 || waitSeconds > 3600) {
        return fail(QStringLiteral("--wait takes a number of seconds from 0 to 3600."));
    }
    std::optional<tcp::Endpoint> endpoint;
    if (options.isSet(addressOption)) {
        endpoint = parseAddress(options.value(addressOption));
        if (!endpoint)
            return fail(
                QStringLiteral("--address takes HOST:PORT, for example 192.168.1.20:52000."));
    }

    const std::filesystem::path path =
        std::filesystem::absolute(parser.positional().first().toStdString());
    const QString name = QString::fromStdString(path.filename().string());
    return deliver({*destination, endpoint, waitSeconds, *edge, playback}, name,
                   [path](const StageProgress& progress) {
                       sweepStagingFolders();  // what senders that were killed left behind
                       return stageItem(path, progress);
                   });
}

}  // namespace zephlora::cli
