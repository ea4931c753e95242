#include <QCoreApplication>
#include <QTimer>

#include "app/cli.h"
#include "app/cli_support.h"
#include "protocol/private_files.h"
#include "sender/mac_sender.h"

namespace zephlora::cli {

int code(const QStringList& arguments) {
    CommandParser parser(QStringLiteral("zephlora code"),
                         QStringLiteral("Prints this computer's pairing code, making the pairing "
                                        "when there is none. Anyone with the code can send to "
                                        "this computer: share it only with your own devices."));
    if (auto status = parser.parse(arguments, 0, 0))
        return *status;
    try {
        printLine(QString::fromStdString(private_files::loadOrCreateOwnPairing().code()));
        return 0;
    } catch (const std::exception& error) {
        return fail(QString::fromUtf8(error.what()));
    }
}

int pair(const QStringList& arguments) {
    CommandParser parser(QStringLiteral("zephlora pair mac NAME CODE | zephlora pair windows CODE"),
                         QStringLiteral("Pairs another computer, or the Windows PC, from the "
                                        "pairing code it shows."));
    if (auto status = parser.parse(arguments, 2, 3))
        return *status;
    const QStringList words = parser.positional();
    if (words[0] == QStringLiteral("mac") && words.size() == 3) {
        MacSender sender(MacSender::Destination::Mac);
        sender.loadPeers();
        if (!sender.message().isEmpty())
            return fail(sender.message());
        sender.pairMac(words[1], words[2]);
        if (!sender.message().isEmpty())
            return fail(sender.message());
        printLine(QStringLiteral("Paired ") + sender.targetName() +
                  QStringLiteral(". It is selected for sending."));
        return 0;
    }
    if (words[0] == QStringLiteral("windows") && words.size() == 2) {
        MacSender sender(MacSender::Destination::Windows);
        sender.pairWindows(words[1]);
        if (!sender.message().isEmpty())
            return fail(sender.message());
        printLine(QStringLiteral("Paired the Windows PC."));
        return 0;
    }
    return fail(QStringLiteral("Usage: zephlora pair mac NAME CODE | zephlora pair windows CODE"));
}

int peers(const QStringList& arguments) {
    CommandParser parser(QStringLiteral("zephlora peers [--wait SECONDS]"),
                         QStringLiteral("Looks for paired devices on the local network, then lists "
                                        "the paired computers, most recent first (* marks the one "
                                        "that `send --to mac` sends to), the Windows PC and the "
                                        "phone, each Ready or Offline."));
    const QCommandLineOption waitOption(QStringLiteral("wait"),
                                        QStringLiteral("How long to look (default 3)."),
                                        QStringLiteral("SECONDS"), QStringLiteral("3"));
    parser.options().addOption(waitOption);
    if (auto status = parser.parse(arguments, 0, 0))
        return *status;
    bool waitOk = false;
    const double waitSeconds = parser.options().value(waitOption).toDouble(&waitOk);
    if (!waitOk || waitSeconds < 0 || waitSeconds > 3600) {
        return fail(QStringLiteral("--wait takes a number of seconds from 0 to 3600."));
    }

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
    if (phone.pairing()) {
        phone.updateEndpoints();
        phone.startBrowsing();
    }
    if (waitSeconds > 0) {
        QTimer::singleShot(static_cast<int>(waitSeconds * 1000), [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }

    const QString dot = QStringLiteral(" \u00b7 ");
    const MacConnections& connections = macs.macConnections();
    const SavedMac* selected = connections.selected();
    if (connections.recent.empty()) {
        printLine(QStringLiteral("No paired computer. Pair one with: zephlora pair mac NAME CODE"));
    }
    for (const SavedMac& mac : connections.recent) {
        const bool isSelected = selected != nullptr && selected->pairing.id == mac.pairing.id;
        const bool found = macs.availableMacIDs().contains(mac.pairing.id);
        printLine(QString(isSelected ? QStringLiteral("* ") : QStringLiteral("  ")) +
                  QString::fromStdString(mac.name) + dot +
                  (found ? QStringLiteral("Ready") : QStringLiteral("Offline")) +
                  QStringLiteral("  ") + QString::fromStdString(mac.pairing.id.upper()));
    }
    const auto paired = [](const MacSender& sender) {
        return sender.pairing() ? QString() : QStringLiteral(" (not paired)");
    };
    printLine(QStringLiteral("Windows PC") + dot + windows.status() + paired(windows));
    printLine(QStringLiteral("iPhone") + dot + phone.status() + paired(phone));
    return 0;
}

int select(const QStringList& arguments) {
    CommandParser parser(QStringLiteral("zephlora select NAME-OR-ID"),
                         QStringLiteral("Chooses the paired computer that `send --to mac` sends "
                                        "to."));
    if (auto status = parser.parse(arguments, 1, 1))
        return *status;
    MacSender sender(MacSender::Destination::Mac);
    sender.loadPeers();
    if (!sender.message().isEmpty())
        return fail(sender.message());
    const std::string wanted = parser.positional().first().toStdString();
    std::optional<Uuid> id = Uuid::parse(wanted);
    if (!id) {
        for (const SavedMac& mac : sender.macConnections().recent) {
            if (mac.name != wanted)
                continue;
            if (id)
                return fail(
                    QStringLiteral("Several paired computers have that name; choose one by its id "
                                   "(see zephlora peers)."));
            id = mac.pairing.id;
        }
    }
    const bool known =
        id &&
        std::any_of(sender.macConnections().recent.begin(), sender.macConnections().recent.end(),
                    [&](const SavedMac& mac) { return mac.pairing.id == *id; });
    if (!known)
        return fail(QStringLiteral("No paired computer is called that. See zephlora peers."));
    sender.selectMac(*id);
    if (!sender.message().isEmpty())
        return fail(sender.message());
    printLine(QStringLiteral("Selected ") + sender.targetName() + QStringLiteral("."));
    return 0;
}

int forget(const QStringList& arguments) {
    CommandParser parser(QStringLiteral("zephlora forget"),
                         QStringLiteral("Forgets the selected computer."));
    if (auto status = parser.parse(arguments, 0, 0))
        return *status;
    MacSender sender(MacSender::Destination::Mac);
    sender.loadPeers();
    if (!sender.message().isEmpty())
        return fail(sender.message());
    if (sender.macConnections().selected() == nullptr)
        return fail(QStringLiteral("No computer is selected."));
    const QString name = sender.targetName();
    sender.forgetSelectedMac();
    if (!sender.message().isEmpty())
        return fail(sender.message());
    printLine(QStringLiteral("Forgot ") + name + QStringLiteral("."));
    return 0;
}

}  // namespace zephlora::cli
