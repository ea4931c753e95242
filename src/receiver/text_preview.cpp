/*
 * Loads the start of a text file in the background for the window. Each new path clears the text,
 * marks it loading and starts a read; the read's watcher writes the result back on this object's
 * thread.
 */
#include "receiver/text_preview.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace zephlora {

TextPreview::TextPreview(QObject* parent) : QObject(parent) {}

TextPreview::~TextPreview() {
    if (watcher_)
        watcher_->waitForFinished();
}

void TextPreview::setPath(const QString& path) {
    if (path == path_)
        return;
    path_ = path;
    emit pathChanged();
    if (watcher_) {
        // The old watcher is disconnected first, so a slower earlier read cannot overwrite the new
        // path's text.
        watcher_->disconnect(this);
        watcher_->deleteLater();
    }
    text_.clear();
    loading_ = true;
    emit textChanged();
    watcher_ = new QFutureWatcher<QString>(this);
    connect(watcher_, &QFutureWatcher<QString>::finished, this, [this, watcher = watcher_] {
        text_ = watcher->result();
        loading_ = false;
        emit textChanged();
    });
    watcher_->setFuture(QtConcurrent::run(&TextPreview::read, path));
}

QString TextPreview::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxBytes));
}

}  // namespace zephlora
