/*
 * Sends the files and folders named on the command line, one at a time, to a paired Mac, Windows
 * PC or iPhone. send checks the options into a Delivery and turns each argument into an Outgoing
 * item whose build step stages a snapshot; deliver then drives one MacSender through a Qt event
 * loop. For each item, next asks for preparation, prepareFinished starts the send (first waiting a
 * bounded time for discovery if no endpoint is known), and sendFinished hands over to finishItem,
 * which moves on or exits. The handlers share current, cancelled, anyFailed and waited, and the
 * process ends with status 1 if any item failed or the run was cancelled.
 */
#include <QCoreApplication>
#include <QTimer>

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/cli.h"
#include "app/cli_command.h"
#include "app/cli_support.h"
#include "app/cli_values.h"
#include "app/resize_watcher.h"
#include "app/signal_watcher.h"
#include "app/terminal_progress.h"
#include "app/unsendable_entry.h"
#include "protocol/private_files.h"
#include "protocol/transfer_error.h"
#include "sender/mac_sender.h"

namespace zephlora::cli {

namespace {

namespace fs = std::filesystem;

// Appended to the sender's hint when discovery found no peer: after the --wait timeout, or when a
// send without --address reports it unreachable.
const QString kFirewallAdvice = QStringLiteral(
    "If zephlora runs there, a firewall may be in the way: let in mDNS (UDP port 5353) and the "
    "receiver's TCP port (fix it with `zephlora receive --port N`), or send with "
    "`--address HOST:PORT`.");

}  // namespace

// Case-sensitive: both computer and mac mean a Mac, iphone maps to Duo, and any other text gives
// nullopt so send prints the --to usage.
std::optional<MacSender::Destination> parseDestination(const QString& text) {
    if (text == QStringLiteral("computer") || text == QStringLiteral("mac"))
        return MacSender::Destination::Mac;
    if (text == QStringLiteral("windows"))
        return MacSender::Destination::Windows;
    if (text == QStringLiteral("iphone"))
        return MacSender::Destination::Duo;
    return std::nullopt;
}

// Returns a status to exit with when --wait or --address is bad, and nullopt once how holds both;
// --wait must read as a number from 0 to 3600 inclusive, so 2.5 passes while -1 or abc fail, and
// how.address is left untouched when --address is not set.
std::optional<int> readWhere(const Invocation& invocation, Delivery& how) {
    bool waitOk = false;
    how.waitSeconds = invocation.value(QStringLiteral("wait")).toDouble(&waitOk);
    if (!waitOk || how.waitSeconds < 0 || how.waitSeconds > 3600)
        return fail(QStringLiteral("--wait takes a number of seconds from 0 to 3600."));
    if (invocation.isSet(QStringLiteral("address"))) {
        how.address = values::parseAddress(invocation.value(QStringLiteral("address")));
        if (!how.address)
            return fail(
                QStringLiteral("--address takes HOST:PORT, for example 192.168.1.20:52000."));
    }
    return std::nullopt;
}

namespace {

// The controller's running phase as progress of the item; nullopt once it is idle (an outcome).
std::optional<ProgressState> progressOf(const MacSender::State& state, const QString& name,
                                        const QString& target) {
    using Phase = MacSender::Phase;
    switch (state.phase) {
        case Phase::preparing:  // a share once the snapshot's copy reports one
            // A percent of zero or below is passed on as -1 and a positive one as is: 0 becomes
            // -1, 42 stays 42; saving always shows 100.
            return ProgressState{ProgressState::Phase::preparing,
                                 state.percent > 0 ? state.percent : -1, name, target};
        case Phase::sending:
            return ProgressState{ProgressState::Phase::sending,
                                 state.percent > 0 ? state.percent : -1, name, target};
        case Phase::saving:
            return ProgressState{ProgressState::Phase::saving, 100, name, target};
        case Phase::empty:
        case Phase::ready:
            break;
    }
    return std::nullopt;
}

// The sender's hint followed by how to pair for this destination; Duo leaves the switch and takes
// the final return.
QString notPaired(MacSender::Destination destination, const MacSender& sender) {
    switch (destination) {
        case MacSender::Destination::Mac:
            return sender.hint() +
                   QStringLiteral(
                       " Pair one with `zephlora pair computer NAME CODE`, or choose "
                       "one with `zephlora select NAME` (see `zephlora peers`).");
        case MacSender::Destination::Windows:
            return sender.hint() +
                   QStringLiteral(
                       " No Windows PC is paired: pair it with `zephlora pair windows "
                       "CODE`, using the code zephlora shows there.");
        case MacSender::Destination::Duo:
            break;
    }
    return sender.hint() + QStringLiteral(
                               " This computer has no pairing for the iPhone yet: show the code "
                               "with `zephlora code` and enter it on the iPhone.");
}

// Each text starts with "Pair", which explained relies on when it lower-cases that first letter to
// continue its own sentence; Duo takes the last return.
QString pairAgain(MacSender::Destination destination, const QString& target) {
    switch (destination) {
        case MacSender::Destination::Mac:
            return QStringLiteral("Pair again with the code from `zephlora code` on ") + target +
                   QLatin1Char('.');
        case MacSender::Destination::Windows:
            return QStringLiteral(
                "Pair again with `zephlora pair windows CODE`, using the code "
                "zephlora shows there.");
        case MacSender::Destination::Duo:
            break;
    }
    return QStringLiteral("Pair the iPhone again with the code from `zephlora code`.");
}

// Adds a final period only when it is missing: "Timed out" becomes "Timed out." and "Timed out."
// stays as it is.
QString sentence(const QString& text) {
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

// The outcome of a failed send with what the person can do about it; the protocol's own text
// comes first where it has one for the case.
QString explained(const MacSender& sender, const std::optional<tcp::Endpoint>& address) {
    const QString target = sender.targetName();
    const QString where = address ? QString::fromStdString(address->host) + QLatin1Char(':') +
                                        QString::number(address->port)
                                  : QString();
    switch (sender.failure()) {
        case SendFailure::unreachable:
            // With --address the advice names the exact host and port that did not answer; without
            // it the discovery hint and the firewall advice are shown.
            if (address) {
                return sentence(sender.message()) + QStringLiteral(" Nothing answers at ") + where +
                       QStringLiteral(": check that `zephlora receive` runs on ") + target +
                       QStringLiteral(
                           " with that port (it prints \u201cReady on port N\u201d) "
                           "and that a firewall lets TCP port ") +
                       QString::number(address->port) + QStringLiteral(" in.");
            }
            return sender.hint() + QLatin1Char(' ') + kFirewallAdvice;
        case SendFailure::notAReceiver:
            return where + QStringLiteral(
                               " is not a zephlora receiver: it did not answer with a "
                               "zephlora challenge within %1 seconds. Use the port "
                               "that `zephlora receive` prints on %2 (\u201cReady on "
                               "port N\u201d).")
                               .arg(MacSender::kManualChallengeTimeout.count())
                               .arg(target);
        case SendFailure::pairingRejected:
            if (address) {
                return sender.message() + QStringLiteral(" The receiver at ") + where +
                       QStringLiteral(" did not accept this computer's pairing with ") + target +
                       QStringLiteral(": it is another receiver, or ") + target +
                       QStringLiteral(" was paired anew. Check the address, or ") +
                       pairAgain(sender.destination(), target).replace(0, 1, QLatin1Char('p'));
            }
            return sender.message() + QLatin1Char(' ') + target +
                   QStringLiteral(" did not accept this computer's pairing. ") +
                   pairAgain(sender.destination(), target);
        case SendFailure::none:
        case SendFailure::other:
            break;
    }
    // none and other keep the protocol's message unchanged.
    return sender.message();
}

// A failure after which the next item would fail the same way.
bool endsTheRun(SendFailure failure) {
    // Any of these makes sendFinished set cancelled, so finishItem exits after the current item
    // instead of trying the rest.
    return failure == SendFailure::unreachable || failure == SendFailure::notAReceiver ||
           failure == SendFailure::pairingRejected;
}

struct Item {
    fs::path source;  // what is read: a link named on the command line is followed
    QString name;     // what it is called on the other side: the name given
    QString error;    // why it cannot even be tried
};

// Strips trailing slashes except a lone "/" so the name is the last component: "photos/" gives the
// name "photos", where filename() of a path ending in a slash would be empty. For a symbolic link
// the name stays the link's own while source becomes its resolved target; a link that cannot be
// resolved records the error, and that item is then reported without being prepared.
Item itemFor(const QString& argument) {
    std::string text = argument.toStdString();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const fs::path given = fs::absolute(text);
    Item item{given, QString::fromStdString(given.filename().string()), {}};
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(given, error))) {
        item.source = fs::canonical(given, error);
        if (error)
            item.error = argument + QStringLiteral(": the symbolic link leads nowhere (") +
                         QString::fromStdString(error.message()) + QStringLiteral(").");
    }
    return item;
}

// Only the unsupportedItem message for a folder is extended, recognised by comparing its text;
// other messages, or a folder in which findUnsendable finds nothing, come back unchanged. The
// entry is named under the item: for item photos at /home/a/photos and an entry
// /home/a/photos/x/fifo the message gains "photos/x/fifo cannot be sent: " and the reason.
QString preparationError(const Item& item, const QString& message) {
    const QString unsupported =
        QString::fromUtf8(TransferError(TransferError::Kind::unsupportedItem).what());
    std::error_code error;
    if (message != unsupported || !fs::is_directory(item.source, error))
        return message;
    const auto found = findUnsendable(item.source);
    if (!found)
        return message;
    const QString path =
        item.name + QLatin1Char('/') +
        QString::fromStdString(found->path.lexically_relative(item.source).string());
    return message + QLatin1Char(' ') + path + QStringLiteral(" cannot be sent: ") + found->reason +
           QLatin1Char('.');
}

}  // namespace

int deliver(const Delivery& how, std::vector<Outgoing> items) {
    MacSender sender(how.destination);
    // Setup order matters: peers load first and a load problem shows as a non-empty message, Duo
    // then takes this computer's receiver pairing, and only with a pairing is an endpoint set,
    // either the manual address or through browsing.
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
        return fail(notPaired(how.destination, sender));
    if (how.address) {
        sender.setManualAddress(how.address);
    } else {
        sender.updateEndpoints();
        sender.startBrowsing();
    }
    sender.setPlaybackPosition(how.playback);

    const bool several = items.size() > 1;
    // With several items each report starts with the item's name, so their failures can be told
    // apart.
    const auto report = [several](const Outgoing& item, const QString& text) {
        printError(several ? item.name + QStringLiteral(": ") + text : text);
    };

    const bool terminal = stdoutIsTerminal();
    // Progress is drawn in place only when stdout is a terminal; the resize watcher redraws it at
    // the new width.
    TerminalProgress progress(terminal, terminalColumns);
    ResizeWatcher resizes;
    QObject::connect(&resizes, &ResizeWatcher::resized, [&] { progress.redraw(); });
    std::size_t current = 0;
    bool cancelled = false;
    bool anyFailed = false;

    SignalWatcher watcher;
    // While the sender is busy, cancelling lets prepareFinished or sendFinished report the end;
    // otherwise, as while waiting for discovery, nothing else would end the run, so it exits with
    // 1 here.
    QObject::connect(&watcher, &SignalWatcher::interrupted, [&] {
        cancelled = true;
        if (sender.busy()) {
            sender.cancel();  // the send or preparation ends and reports it
            return;
        }
        progress.finish();  // waiting for the receiver to show up
        printError(QStringLiteral("Cancelled."));
        QCoreApplication::exit(1);
    });
    QObject::connect(&sender, &MacSender::stateChanged, [&] {
        // After the last item current equals items.size(), and a late state change must not index
        // past the end.
        if (current >= items.size())
            return;
        if (const auto state = progressOf(sender.state(), items[current].name, sender.targetName()))
            progress.update(*state);
    });

    std::function<void()> next;
    // The shared end of every item, success or not: records a failure, drops the snapshot,
    // advances current, then either exits (status 1 if anything failed or was cancelled) or starts
    // the next item.
    const auto finishItem = [&](bool success) {
        progress.finish();
        anyFailed = anyFailed || !success;
        sender.clear();  // the snapshot goes as soon as its send ends
        ++current;
        if (cancelled || current >= items.size()) {
            QCoreApplication::exit(anyFailed || cancelled ? 1 : 0);
            return;
        }
        next();
    };
    next = [&] {
        const Outgoing& item = items[current];
        // An item whose argument already failed, such as a dangling link, is reported and skipped
        // without preparation.
        if (!item.error.isEmpty()) {
            report(item, item.error);
            finishItem(false);
            return;
        }
        // A fresh progress for each item, replacing the one the previous item finished.
        progress = TerminalProgress(terminal, terminalColumns);
        sender.prepareItem(item.name, item.build);
    };

    bool waited = false;
    QObject::connect(&sender, &MacSender::prepareFinished, [&](bool success) {
        // A cancelled but successful preparation ends without a report; only a real failure is
        // reported, through explainRefusal when the item has one.
        if (!success || cancelled) {
            progress.finish();
            if (!success) {
                const Outgoing& item = items[current];
                report(item, item.explainRefusal ? item.explainRefusal(sender.message())
                                                 : sender.message());
            }
            finishItem(false);
            return;
        }
        const auto sendNow = [&] {
            // The total comes from the prepared payload, so the send's progress has a size to
            // measure against.
            progress.setTotalBytes(sender.item()->payload.byteCount);
            sender.send(how.edge);
        };
        // waited is shared by the whole run: only the first item without an endpoint waits, and
        // later items send straight away even if discovery still has nothing.
        if (sender.hasEndpoint() || waited) {
            sendNow();
            return;
        }
        // The peer has not shown up yet: give discovery a bounded time, once.
        waited = true;
        progress.finish();
        printLine(QStringLiteral("Looking for ") + sender.targetName() +
                  QStringLiteral(" on the network\u2026"));
        // The timer is owned by the sender; on timeout the whole run exits with 1 after printing
        // the hint and the firewall advice.
        auto* timer = new QTimer(&sender);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [&] {
            printError(sender.hint() + QLatin1Char(' ') + kFirewallAdvice);
            QCoreApplication::exit(1);
        });
        // The timer is the connection's context, and the handler acts only while the timer still
        // runs, so an endpoint showing up after the timeout sends nothing.
        QObject::connect(&sender, &MacSender::endpointChanged, timer, [&, timer, sendNow] {
            if (!sender.hasEndpoint() || !timer->isActive())
                return;
            timer->stop();
            sendNow();
        });
        // --wait is in seconds: 2.5 gives 2500 ms, and the largest, 3600, gives 3600000 ms, well
        // within an int.
        timer->start(static_cast<int>(how.waitSeconds * 1000));
    });
    QObject::connect(&sender, &MacSender::sendFinished, [&](bool success) {
        progress.finish();
        if (success) {
            printLine(sender.message());
        } else {
            report(items[current],
                   cancelled ? QStringLiteral("Cancelled.") : explained(sender, how.address));
            if (endsTheRun(sender.failure()))
                cancelled = true;
        }
        finishItem(success);
    });

    // Deferred to the running loop because an item may finish synchronously, and
    // QCoreApplication::exit does nothing before exec starts.
    QTimer::singleShot(0, [&] { next(); });
    return QCoreApplication::exec();
}

int send(const Invocation& invocation) {
    Delivery how;
    // Options are checked in order, each bad one returning its usage text at once: --to, --edge,
    // the optional --playback, then --wait and --address through readWhere.
    const auto destination = parseDestination(invocation.value(QStringLiteral("to")));
    if (!destination)
        return fail(QStringLiteral("--to takes computer, windows or iphone."));
    how.destination = *destination;
    const auto edge = sendEdgeFromString(invocation.value(QStringLiteral("edge")).toStdString());
    if (!edge)
        return fail(QStringLiteral("--edge takes left, right, top or bottom."));
    how.edge = *edge;
    if (invocation.isSet(QStringLiteral("playback"))) {
        how.playback = values::parsePlayback(invocation.value(QStringLiteral("playback")));
        if (!how.playback) {
            return fail(
                QStringLiteral("--playback takes seconds (12.5, 1:02:05) or VALUE/TIMESCALE "
                               "with TIMESCALE > 0, either followed by /paused."));
        }
    }
    if (auto status = readWhere(invocation, how))
        return *status;

    std::vector<Outgoing> items;
    // Every argument becomes an item even when itemFor found an error, so that error is reported
    // in its place in the sequence.
    for (const QString& argument : invocation.arguments()) {
        const Item item = itemFor(argument);
        items.push_back(
            {item.name,
             [source = item.source, name = item.name.toStdString()](const StageProgress& progress) {
                 sweepStagingFolders();  // what senders that were killed left behind
                 return stageItem(source, name, progress);
             },
             item.error,
             [item](const QString& message) { return preparationError(item, message); }});
    }
    return deliver(how, std::move(items));
}

}  // namespace zephlora::cli
