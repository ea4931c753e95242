/*
 * Tracks one path and, for .webloc files only, reads a link from the shortcut off the main thread.
 * `link_` holds the result and `known_` whether the answer has settled. Answers that arrive after
 * the path changed are dropped.
 */
#include "receiver/ui/shelf_link.h"

#include <QUrl>

#include "platform/background.h"
#include "platform/workspace.h"

namespace zephlora {

ShelfLink::ShelfLink(QObject* parent) : QObject(parent) {}

void ShelfLink::setPath(const QString& path) {
    if (path == path_)
        return;
    path_ = path;
    emit pathChanged();
    const bool read = path.endsWith(QLatin1String(".webloc"), Qt::CaseInsensitive);
    // Resets when a link was held, or when the settled state does not fit the new path. A
    // non-.webloc path is known at once with no link; a .webloc path is unknown until it has been
    // read.
    if (link_ || known_ == read) {
        link_.reset();
        known_ = !read;
        emit linkChanged();
    }
    if (!read)
        return;
    const std::filesystem::path file = path.toStdString();
    runInBackground(
        this, [file] { return YouTubeHandoff::fromShortcutFile(file); },
        [this, path](const std::exception_ptr&, std::optional<std::optional<YouTubeHandoff>> link) {
            if (path != path_)
                return;  // the answer for an older path
            // A failed read and a file with no link both settle as known with no link.
            link_ = link.value_or(std::nullopt);
            known_ = true;
            emit linkChanged();
        });
}

QString ShelfLink::caption() const {
    return link_ ? QString::fromStdString(YouTubeHandoff::startLabel(link_->seconds)) : QString();
}

bool ShelfLink::open() const {
    if (!link_)
        return false;
    return workspace::openUrl(QUrl(QString::fromStdString(link_->watchURL())));
}

}  // namespace zephlora
