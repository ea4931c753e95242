/*
 * Reads a ".webloc" shortcut shown on the Shelf into a video link, exposing its start caption and
 * opening its watch URL. Each new path drops the previous watcher and link. The shortcut is then
 * parsed on a worker thread, and the result lands in link_ when the watcher finishes.
 */
#include "app/gui/shelf_link.h"

#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/workspace.h"

namespace zephlora {

ShelfLink::ShelfLink(QObject* parent) : QObject(parent) {}

ShelfLink::~ShelfLink() {
    // Waits for a pending parse so the worker task has finished before this object is destroyed.
    if (watcher_)
        watcher_->waitForFinished();
}

void ShelfLink::setPath(const QString& path) {
    if (path == path_)
        return;
    path_ = path;
    emit pathChanged();
    if (watcher_) {
        // Disconnecting the old watcher keeps a late result for the previous path from overwriting
        // the new path's link.
        watcher_->disconnect(this);
        watcher_->deleteLater();
        watcher_ = nullptr;
    }
    if (link_) {
        link_.reset();
        emit linkChanged();
    }
    // Any path without this suffix, case-insensitively, simply keeps no link.
    if (!path.endsWith(QLatin1String(".webloc"), Qt::CaseInsensitive))
        return;
    watcher_ = new QFutureWatcher<Result>(this);
    connect(watcher_, &QFutureWatcher<Result>::finished, this, [this, watcher = watcher_] {
        link_ = watcher->result();
        emit linkChanged();
    });
    const std::filesystem::path file = path.toStdString();
    watcher_->setFuture(
        QtConcurrent::run([file] { return YouTubeHandoff::fromShortcutFile(file); }));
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
