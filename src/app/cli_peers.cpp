/*
 * Commands that manage pairing: `code` prints this computer's pairing code, `pair` pairs a
 * computer or the Windows PC, `peers` shows paired computers and the Windows PC and iPhone, and
 * `select` and `forget` pick or remove a paired computer. Each builds a `MacSender` for one
 * destination, usually loads its saved peers, and after each step treats a non-empty `message()`
 * as a failure. `findComputer`, used by `select` and `forget`, resolves a name or id prefix and
 * prints its own error.
 */
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#include "app/cli.h"
#include "app/cli_command.h"
#include "app/cli_support.h"
#include "app/cli_values.h"
#include "protocol/private_files.h"
#include "sender/mac_sender.h"

namespace zephlora::cli {

namespace {

QString nameOf(const SavedMac& mac) {
    return QString::fromStdString(mac.name);
}

// The paired computer meant by a name or a unique id prefix; nullopt after printing why not.
std::optional<Uuid> findComputer(const MacConnections& connections, const QString& wanted) {
    // `named` holds exact name matches and `ids` every id for prefix matching. An exact name wins
    // over an id prefix, so a computer named like another's id prefix is still chosen by name.
    std::vector<Uuid> named;
    std::vector<Uuid> ids;
    for (const SavedMac& mac : connections.recent) {
        ids.push_back(mac.pairing.id);
        if (QString::fromStdString(mac.name) == wanted)
            named.push_back(mac.pairing.id);
    }
    if (named.size() > 1) {
        printError(
            QStringLiteral("Several paired computers are called that; choose one by its "
                           "id (see zephlora peers)."));
        return std::nullopt;
    }
    if (named.size() == 1)
        return named.front();
    // Only a `Uuid` or `Ambiguous` result is handled; any other alternative is reported as no
    // match.
    const auto match = values::matchId(ids, wanted);
    if (std::holds_alternative<values::Ambiguous>(match)) {
        printError(QStringLiteral("Several paired computers have ids starting with ") + wanted +
                   QStringLiteral("; give more of the id."));
        return std::nullopt;
    }
    if (const Uuid* id = std::get_if<Uuid>(&match))
        return *id;
    printError(QStringLiteral("No paired computer is called that. See zephlora peers."));
    return std::nullopt;
}

}  // namespace

int code(const Invocation&) {
    try {
        // `loadOrCreateOwnPairing` creates this computer's pairing when none exists, so the first
        // call both creates and prints it; its exceptions become the failure text.
        printLine(QString::fromStdString(private_files::loadOrCreateOwnPairing().code()));
        return 0;
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
}

int pair(const Invocation& invocation) {
    const QStringList words = invocation.arguments();
    // `words[0]` requires at least one argument.
    const QString kind = words[0];
    // A code pasted unquoted with spaces in it arrives as several words.
    if ((kind == QStringLiteral("computer") || kind == QStringLiteral("mac")) &&
        words.size() >= 3) {
        MacSender sender(MacSender::Destination::Mac);
        sender.loadPeers();
        if (!sender.message().isEmpty())
            return fail(sender.message());
        // `words[1]` is the name and the rest is one code: `pair computer Den AB CD` passes "Den"
        // and the compacted "ABCD". Fewer than three words falls through to the usage message.
        sender.pairMac(words[1], values::compactCode(words.mid(2).join(QString())));
        if (!sender.message().isEmpty())
            return fail(sender.message());
        printLine(QStringLiteral("Paired ") + sender.targetName() +
                  QStringLiteral(". It is selected for sending."));
        return 0;
    }
    if (kind == QStringLiteral("windows")) {
        MacSender sender(MacSender::Destination::Windows);
        sender.pairWindows(values::compactCode(words.mid(1).join(QString())));
        if (!sender.message().isEmpty())
            return fail(sender.message());
        printLine(QStringLiteral("Paired the Windows PC."));
        return 0;
    }
    return fail(QStringLiteral("Usage: ") + invocation.entry().usage());
}

int peers(const Invocation& invocation) {
    bool waitOk = false;
    const double waitSeconds = invocation.value(QStringLiteral("wait")).toDouble(&waitOk);
    if (!waitOk || waitSeconds < 0 || waitSeconds > 3600)
        return fail(QStringLiteral("--wait takes a number of seconds from 0 to 3600."));

    MacSender macs(MacSender::Destination::Mac);
    macs.loadPeers();
    if (!macs.message().isEmpty())
        return fail(macs.message());
    MacSender windows(MacSender::Destination::Windows);
    windows.loadPeers();
    if (!windows.message().isEmpty())
        return fail(windows.message());
    MacSender phone(MacSender::Destination::Duo);
    try {
        phone.setPairing(private_files::readPairingFile(private_files::kReceiverFile));
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    // The iPhone is looked up only when a receiver pairing file gave it a pairing.
    if (phone.pairing()) {
        phone.updateEndpoints();
        phone.startBrowsing();
    }
    // The event loop runs only when waiting, so discovery has time to update availability. With a
    // wait of 0, the listing shows only what was known at once.
    if (waitSeconds > 0) {
        QTimer::singleShot(static_cast<int>(waitSeconds * 1000), [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }

    const QString dot = QStringLiteral(" \u00b7 ");
    const MacConnections& connections = macs.macConnections();
    const SavedMac* selected = connections.selected();
    if (connections.recent.empty()) {
        printLine(
            QStringLiteral("No paired computer. Pair one with: zephlora pair computer NAME "
                           "CODE"));
    }
    // A line reads "* NAME · Ready  ID", with "* " for the selected computer and "Offline" when
    // its id is not among the available ones.
    for (const SavedMac& mac : connections.recent) {
        const bool isSelected = selected != nullptr && selected->pairing.id == mac.pairing.id;
        const bool found = macs.availableMacIDs().contains(mac.pairing.id);
        printLine(QString(isSelected ? QStringLiteral("* ") : QStringLiteral("  ")) + nameOf(mac) +
                  dot + (found ? QStringLiteral("Ready") : QStringLiteral("Offline")) +
                  QStringLiteral("  ") + QString::fromStdString(mac.pairing.id.upper()));
    }
    const auto paired = [](const MacSender& sender) {
        return sender.pairing() ? QString() : QStringLiteral(" (not paired)");
    };
    printLine(QStringLiteral("Windows PC") + dot + windows.status() + paired(windows));
    printLine(QStringLiteral("iPhone") + dot + phone.status() + paired(phone));
    return 0;
}

int select(const Invocation& invocation) {
    MacSender sender(MacSender::Destination::Mac);
    sender.loadPeers();
    if (!sender.message().isEmpty())
        return fail(sender.message());
    const auto id = findComputer(sender.macConnections(), invocation.arguments().first());
    // `findComputer` has already printed the reason, so only the status is returned.
    if (!id)
        return 1;
    sender.selectMac(*id);
    if (!sender.message().isEmpty())
        return fail(sender.message());
    printLine(QStringLiteral("Selected ") + sender.targetName() + QStringLiteral("."));
    return 0;
}

int forget(const Invocation& invocation) {
    MacSender sender(MacSender::Destination::Mac);
    sender.loadPeers();
    if (!sender.message().isEmpty())
        return fail(sender.message());
    const SavedMac* selected = sender.macConnections().selected();
    // The previous selection is remembered so it can be restored after forgetting some other
    // computer.
    const std::optional<Uuid> previous =
        selected ? std::optional<Uuid>(selected->pairing.id) : std::nullopt;
    std::optional<Uuid> target = previous;
    if (!invocation.arguments().isEmpty()) {
        target = findComputer(sender.macConnections(), invocation.arguments().first());
        if (!target)
            return 1;
    } else if (!target) {
        return fail(
            QStringLiteral("No computer is selected. Name the one to forget: zephlora "
                           "forget NAME (see zephlora peers)."));
    }
    // The controller forgets the selected computer; the selection comes back afterwards.
    sender.selectMac(*target);
    // The name is read before forgetting, because the computer is gone afterwards.
    const QString name = sender.targetName();
    sender.forgetSelectedMac();
    // When the forgotten computer was the selected one, no selection is restored.
    if (previous && *previous != *target)
        sender.selectMac(*previous);
    if (!sender.message().isEmpty())
        return fail(sender.message());
    printLine(QStringLiteral("Forgot ") + name + QStringLiteral("."));
    return 0;
}

}  // namespace zephlora::cli
