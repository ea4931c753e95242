/*
 * Runs the shelf command: lists what a Receiver holds on its Shelf, or saves or trashes one item
 * chosen by id prefix. shelf builds a Receiver that does not listen, list prints one tab-separated
 * line per item, and runAction matches the id, starts the action and runs the event loop until
 * actionFinished sets the exit status.
 */
#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <filesystem>
#include <system_error>

#include "app/cli.h"
#include "app/cli_command.h"
#include "app/cli_support.h"
#include "app/cli_values.h"
#include "app/save_folder.h"
#include "receiver/receiver.h"

namespace zephlora::cli {

namespace {

// What `shelf list` shows for an item it cannot measure (removed meanwhile, unreadable).
std::int64_t itemSize(const std::filesystem::path& path) {
    // Only filesystem errors become 0; other exceptions from payloadSize pass on.
    try {
        return payloadSize(path);
    } catch (const std::filesystem::filesystem_error&) {
        return 0;
    }
}

QString receivedAtText(double secondsSince2001) {
    constexpr qint64 kReferenceDate = 978307200;  // 2001-01-01 00:00:00 UTC in Unix time
    // Seconds since 2001-01-01 UTC are shifted to Unix time in milliseconds: 0 gives 978307200000
    // ms and 60.5 gives 978307260500 ms; the text is in local time.
    const auto milliseconds =
        static_cast<qint64>((secondsSince2001 + static_cast<double>(kReferenceDate)) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toString(Qt::ISODate);
}

std::vector<Uuid> idsOf(const Receiver& receiver) {
    std::vector<Uuid> ids;
    for (const ShelfItem& item : receiver.shelf())
        ids.push_back(item.id);
    return ids;
}

int list(const Receiver& receiver) {
    // An empty Shelf prints its message and falls through; the loop then prints nothing and the
    // status is still 0.
    if (receiver.shelf().empty())
        printLine(QStringLiteral("The Shelf is empty."));
    // Like git, the shortest id prefix that tells the items apart; any unique prefix is taken.
    const int idLength = values::uniquePrefixLength(idsOf(receiver));
    for (const ShelfItem& item : receiver.shelf()) {
        const QString size = QLocale::system().formattedDataSize(
            static_cast<qint64>(itemSize(item.payloadURL())), 1, QLocale::DataSizeSIFormat);
        // Ids are cut to the shared prefix length of their upper-case form, which may end in a
        // hyphen; matchId drops hyphens when the prefix is typed back.
        printFields({QString::fromStdString(item.id.upper()).left(idLength),
                     QString::fromStdString(item.receipt.name) +
                         (item.receipt.isFolder ? QStringLiteral("/") : QString()),
                     size, receivedAtText(item.receipt.receivedAt)});
    }
    return 0;
}

// Runs one Shelf action and waits for its outcome.
int runAction(Receiver& receiver, const QString& idText, bool save) {
    // Ambiguous is checked first; anything that is neither Ambiguous nor a Uuid is NoMatch.
    const auto match = values::matchId(idsOf(receiver), idText);
    if (std::holds_alternative<values::Ambiguous>(match)) {
        return fail(QStringLiteral("Several items on the Shelf have ids starting with ") + idText +
                    QStringLiteral("; give more of the id."));
    }
    const Uuid* id = std::get_if<Uuid>(&match);
    if (id == nullptr) {
        return fail(QStringLiteral("Nothing on the Shelf has the id ") + idText +
                    QStringLiteral(". See zephlora shelf list."));
    }
    if (save) {
        // The folder is checked here so that its problem reads as one, not as a failed copy.
        const std::filesystem::path folder = receiver.folder().toStdString();
        if (const auto problem = saveFolderProblem(folder, true)) {
            return fail(QStringLiteral("Can\u2019t save into ") + receiver.folder() +
                        QStringLiteral(": ") + *problem +
                        QStringLiteral(". Choose another folder with `zephlora config "
                                       "save-folder PATH`."));
        }
    }
    // Stays 1 if the loop ends without actionFinished.
    int status = 1;
    QObject::connect(&receiver, &Receiver::actionFinished,
                     [&](const Uuid&, bool success, const QString& path) {
                         // A copy can be saved and still fail to leave the Shelf.
                         if (save && !path.isEmpty())
                             printLine(QStringLiteral("Saved to ") + path);
                         else if (!save && success)
                             printLine(QStringLiteral("Moved to the Trash."));
                         // A failure prints the receiver's notice after any Saved line.
                         if (!success)
                             printError(receiver.notice());
                         status = success ? 0 : 1;
                         QCoreApplication::exit(status);
                     });
    if (save)
        receiver.save(*id);
    else
        receiver.moveToTrash(*id);
    // Returns once the handler calls exit; its own result is not used, status carries the outcome.
    QCoreApplication::exec();
    return status;
}

}  // namespace

int shelf(const Invocation& invocation) {
    const QStringList words = invocation.arguments();
    const QString action = words.isEmpty() ? QStringLiteral("list") : words.first();
    // No word means list; list accepts no further word, and save or trash need exactly one id, so
    // anything else prints the usage.
    const bool listing = action == QStringLiteral("list") && words.size() <= 1;
    const bool acting = (action == QStringLiteral("save") || action == QStringLiteral("trash")) &&
                        words.size() == 2;
    if (!listing && !acting)
        return fail(QStringLiteral("Usage: ") + invocation.entry().usage());
    // A Receiver that does not listen: only the Shelf and its actions.
    Receiver receiver(Receiver::Options{.port = 0, .startImmediately = false});
    // A notice set while the Receiver was built ends the command before any listing or action.
    if (!receiver.notice().isEmpty())
        return fail(receiver.notice());
    if (listing)
        return list(receiver);
    return runAction(receiver, words[1], action == QStringLiteral("save"));
}

}  // namespace zephlora::cli
