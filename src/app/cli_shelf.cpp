#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <filesystem>
#include <system_error>

#include "app/cli.h"
#include "app/cli_support.h"
#include "receiver/receiver.h"

namespace zephlora::cli {

namespace {

std::uintmax_t itemSize(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
        const auto size = std::filesystem::file_size(path, error);
        return error ? 0 : size;
    }
    std::uintmax_t total = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error))
            total += it->file_size(error);
    }
    return total;
}

QString receivedAtText(double secondsSince2001) {
    constexpr qint64 kReferenceDate = 978307200;  // 2001-01-01 00:00:00 UTC in Unix time
    const auto milliseconds =
        static_cast<qint64>((secondsSince2001 + static_cast<double>(kReferenceDate)) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toString(Qt::ISODate);
}

// Runs one Shelf action on a Receiver that does not listen, and waits for its outcome.
int runAction(const QString& idText, bool save) {
    const auto id = Uuid::parse(idText.toStdString());
    Receiver receiver(Receiver::Options{.port = 0, .startImmediately = false});
    if (!receiver.notice().isEmpty())
        return fail(receiver.notice());
    if (!id || receiver.findItem(*id) == nullptr) {
        return fail(QStringLiteral("Nothing on the Shelf has the id ") + idText +
                    QStringLiteral(". See zephlora shelf list."));
    }
    int status = 1;
    QObject::connect(&receiver, &Receiver::actionFinished,
                     [&](const Uuid&, bool success, const QString& path) {
                         // A copy can be saved and still fail to leave the Shelf.
                         if (save && !path.isEmpty())
                             printLine(QStringLiteral("Saved to ") + path);
                         else if (!save && success)
                             printLine(QStringLiteral("Moved to the Trash."));
                         if (!success)
                             printError(receiver.notice());
                         status = success ? 0 : 1;
                         QCoreApplication::exit(status);
                     });
    if (save) {
        receiver.save(*id);
    } else {
        receiver.moveToTrash(*id);
    }
    QCoreApplication::exec();
    return status;
}

}  // namespace

int shelf(const QStringList& arguments) {
    CommandParser parser(QStringLiteral("zephlora shelf [list] | shelf save ID | shelf trash ID"),
                         QStringLiteral("Lists what arrived, saves an item into the save folder "
                                        "(taking it off the Shelf), or moves one to the Trash."));
    if (auto status = parser.parse(arguments, 0, 2))
        return *status;
    const QStringList words = parser.positional();
    const QString action = words.isEmpty() ? QStringLiteral("list") : words.first();
    if (action == QStringLiteral("list") && words.size() <= 1) {
        Receiver receiver(Receiver::Options{.port = 0, .startImmediately = false});
        if (!receiver.notice().isEmpty())
            return fail(receiver.notice());
        if (receiver.shelf().empty())
            printLine(QStringLiteral("The Shelf is empty."));
        for (const ShelfItem& item : receiver.shelf()) {
            const QString size = QLocale::system().formattedDataSize(
                static_cast<qint64>(itemSize(item.payloadURL())), 1, QLocale::DataSizeSIFormat);
            printFields({QString::fromStdString(item.id.upper()),
                         QString::fromStdString(item.receipt.name) +
                             (item.receipt.isFolder ? QStringLiteral("/") : QString()),
                         size, receivedAtText(item.receipt.receivedAt)});
        }
        return 0;
    }
    if ((action == QStringLiteral("save") || action == QStringLiteral("trash")) &&
        words.size() == 2) {
        return runAction(words[1], action == QStringLiteral("save"));
    }
    return fail(QStringLiteral("Usage: zephlora shelf [list] | shelf save ID | shelf trash ID"));
}

}  // namespace zephlora::cli
