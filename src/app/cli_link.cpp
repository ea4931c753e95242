#include <QCommandLineOption>

#include "app/cli.h"
#include "app/cli_support.h"
#include "media/youtube_handoff.h"

namespace zephlora::cli {

int link(const QStringList& arguments) {
    CommandParser parser(
        QStringLiteral("zephlora link URL [--to computer|iphone] [--address HOST:PORT] "
                       "[--wait SECONDS]"),
        QStringLiteral("Sends a link to a YouTube video, with its start time, as \u201cPaste "
                       "YouTube Link\u201d does: the other device opens the video there."));
    const QCommandLineOption toOption(
        QStringLiteral("to"),
        QStringLiteral("computer (the selected computer, default; also mac) or iphone."),
        QStringLiteral("DEST"), QStringLiteral("computer"));
    const QCommandLineOption addressOption(
        QStringLiteral("address"),
        QStringLiteral("Where the receiver listens, as HOST:PORT, instead of looking for it."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption waitOption(
        QStringLiteral("wait"),
        QStringLiteral("How long to look for the receiver on the network (default 10)."),
        QStringLiteral("SECONDS"), QStringLiteral("10"));
    parser.options().addOption(toOption);
    parser.options().addOption(addressOption);
    parser.options().addOption(waitOption);
    if (auto status = parser.parse(arguments, 1, 1))
        return *status;
    const auto& options = parser.options();

    Delivery how;
    const auto destination = parseDestination(options.value(toOption));
    // The Windows application takes no video links.
    if (!destination || *destination == MacSender::Destination::Windows)
        return fail(QStringLiteral("--to takes computer or iphone."));
    how.destination = *destination;
    bool waitOk = false;
    how.waitSeconds = options.value(waitOption).toDouble(&waitOk);
    if (!waitOk || how.waitSeconds < 0 || how.waitSeconds > 3600)
        return fail(QStringLiteral("--wait takes a number of seconds from 0 to 3600."));
    if (options.isSet(addressOption)) {
        how.address = parseAddress(options.value(addressOption));
        if (!how.address)
            return fail(
                QStringLiteral("--address takes HOST:PORT, for example 192.168.1.20:52000."));
    }
    const auto handoff = YouTubeHandoff::parseText(QStringView(parser.positional().first()));
    if (!handoff) {
        return fail(QString::fromUtf8(
            YouTubeHandoff::ShareError(YouTubeHandoff::ShareError::invalidLink).what()));
    }
    return deliver(how, QStringLiteral("YouTube"), [link = *handoff](const StageProgress&) {
        return YouTubeHandoff::stageLink(link);
    });
}

}  // namespace zephlora::cli
