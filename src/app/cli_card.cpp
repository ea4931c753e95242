/*
 * Writes the card JPEG for a file, folder or video link named on the command line. The argument
 * becomes a staged item, and a MacSender prepares it with a card maker in the light or dark
 * palette. When preparation finishes, the card's JPEG is saved to --out. The Qt event loop keeps
 * running until that finish handler asks it to exit.
 */
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <filesystem>

#include "app/cli.h"
#include "app/cli_command.h"
#include "app/cli_support.h"
#include "media/youtube_handoff.h"
#include "receiver/ui/video_thumbnail.h"
#include "sender/ui/card_artwork_maker.h"
#include "ui/fusion_palette.h"

namespace zephlora::cli {

int card(const Invocation& invocation) {
    const QString input = invocation.arguments().first();
    const std::filesystem::path path = std::filesystem::absolute(input.toStdString());
    std::error_code error;
    // symlink_status examines a link itself, so a dangling symbolic link still counts as an
    // existing file.
    const bool exists = std::filesystem::symlink_status(path, error).type() !=
                        std::filesystem::file_type::not_found;
    // A file by that name comes first; a word that is neither a file nor a link is taken for a
    // file, whose own error then says what is wrong.
    const auto handoff = exists ? std::nullopt : YouTubeHandoff::parseText(QStringView(input));
    if (!exists && !handoff && input.contains(QStringLiteral("://"))) {
        return fail(QString::fromUtf8(
            YouTubeHandoff::ShareError(YouTubeHandoff::ShareError::invalidLink).what()));
    }
    QString name = QString::fromStdString(path.filename().string());
    std::function<TransferPayload()> build = [path] { return stageItem(path); };
    if (handoff) {
        name = QStringLiteral("YouTube");
        // The path or parsed link is captured by value, so the lambda stays usable after card
        // returns it to prepareItem.
        build = [link = *handoff] { return YouTubeHandoff::stageLink(link); };
    }

    MacSender sender(MacSender::Destination::Duo);
    sender.setCardMaker(std::make_shared<CardArtworkMaker>(
        VideoThumbnail::forSending(),
        CardArtwork::Palette::from(invocation.isSet(QStringLiteral("dark"))
                                       ? darkFusionPalette()
                                       : lightFusionPalette())));
    // Stays 1 unless the JPEG is committed.
    int status = 1;
    QObject::connect(&sender, &MacSender::prepareFinished, [&](bool success) {
        // exit only asks the loop to stop once control returns to it, so the rest of this handler
        // still runs first.
        QCoreApplication::exit();
        if (!success) {
            printError(sender.message());
            return;
        }
        // QSaveFile replaces the target only on commit, so a failed write leaves an existing file
        // as it was. --out is a required option, so parse has already checked that it is set.
        QSaveFile out(invocation.value(QStringLiteral("out")));
        if (!out.open(QIODevice::WriteOnly) || out.write(sender.item()->card.jpeg) < 0 ||
            !out.commit()) {
            printError(out.errorString());
            return;
        }
        status = 0;
    });
    sender.prepareItem(name, std::move(build));
    QCoreApplication::exec();
    return status;
}

}  // namespace zephlora::cli
