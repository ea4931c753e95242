/*
 * Sends a video link. The destination comes from `--to` and must be a computer or iPhone,
 * `readWhere` fills in the delivery details, and `YouTubeHandoff::parseText` parses the first
 * argument. `deliver` then runs a single stage named "YouTube" that stages the link.
 */
#include "app/cli.h"
#include "app/cli_command.h"
#include "app/cli_support.h"
#include "media/youtube_handoff.h"

namespace zephlora::cli {

int link(const Invocation& invocation) {
    Delivery how;
    const auto destination = parseDestination(invocation.value(QStringLiteral("to")));
    // The Windows application takes no video links.
    if (!destination || *destination == MacSender::Destination::Windows)
        return fail(QStringLiteral("--to takes computer or iphone."));
    how.destination = *destination;
    // A status from `readWhere` means it has already reported a problem; that status becomes the
    // exit code.
    if (auto status = readWhere(invocation, how))
        return *status;
    const auto handoff = YouTubeHandoff::parseText(QStringView(invocation.arguments().first()));
    if (!handoff) {
        return fail(QString::fromUtf8(
            YouTubeHandoff::ShareError(YouTubeHandoff::ShareError::invalidLink).what()));
    }
    // The parsed link is captured by value, so the stage does not refer to this frame's locals;
    // the stage ignores progress.
    return deliver(how, {{QStringLiteral("YouTube"), [link = *handoff](const StageProgress&) {
                              return YouTubeHandoff::stageLink(link);
                          }}});
}

}  // namespace zephlora::cli
