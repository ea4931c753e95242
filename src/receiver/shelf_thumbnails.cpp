/*
 * Serves the window's image requests by decoding on a private thread pool. requestImageResponse
 * splits the id into kind and percent-encoded path, picks a pixel bound and hands a DecodeJob to
 * the pool. The job emits its image through a queued connection to its DecodeResponse, which keeps
 * the image and signals finished. Cancelling sets a shared atomic flag that the job checks before
 * decoding; a cancelled job still emits, with a null image.
 */
#include "receiver/shelf_thumbnails.h"

#include <QFileInfo>
#include <QImageReader>
#include <QRunnable>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <memory>

namespace zephlora {

namespace {

// The result travels from the pool thread to the response through a queued signal, so a
// response the engine has already dropped simply never hears of it.
class DecodeJob : public QObject, public QRunnable {
    Q_OBJECT
public:
    DecodeJob(QString path, int maxPixels, std::shared_ptr<std::atomic_bool> cancelled)
        : path_(std::move(path)), maxPixels_(maxPixels), cancelled_(std::move(cancelled)) {}

    void run() override {
        QImage image;
        if (!cancelled_->load())
            image = ShelfThumbnails::decode(path_, maxPixels_);
        emit done(image);
    }

signals:
    void done(const QImage& image);

private:
    QString path_;
    int maxPixels_;
    std::shared_ptr<std::atomic_bool> cancelled_;
};

class DecodeResponse : public QQuickImageResponse {
public:
    DecodeResponse(const QString& path, int maxPixels, QThreadPool* pool) {
        // The job shares the response's cancelled flag, so cancel() also reaches a job still
        // waiting in the queue; the pool deletes the job after run.
        auto* job = new DecodeJob(path, maxPixels, cancelled_);
        job->setAutoDelete(true);
        connect(job, &DecodeJob::done, this, &DecodeResponse::finish, Qt::QueuedConnection);
        pool->start(job);
    }

    QQuickTextureFactory* textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(image_);
    }
    QString errorString() const override { return error_; }
    void cancel() override { cancelled_->store(true); }

private:
    // A null image, whether from a cancel or a failed decode, becomes the error that makes the
    // view fall back.
    void finish(const QImage& image) {
        image_ = image;
        if (image.isNull())
            error_ = QStringLiteral("Not a decodable image");
        emit finished();
    }

    std::shared_ptr<std::atomic_bool> cancelled_ = std::make_shared<std::atomic_bool>(false);
    QImage image_;
    QString error_;
};

}  // namespace

ShelfThumbnails::ShelfThumbnails() {
    // Half the ideal thread count, at least two; for example, 8 gives 4 threads.
    pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
}

ShelfThumbnails::~ShelfThumbnails() {
    // Drops the jobs still queued and waits for the running ones, so that none outlives the pool.
    pool_.clear();
    pool_.waitForDone();
}

QQuickImageResponse* ShelfThumbnails::requestImageResponse(const QString& id,
                                                           const QSize& requestedSize) {
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const QString kind = id.left(slash);
    const QString path = QUrl::fromPercentEncoding(id.mid(slash + 1).toUtf8());
    int maxPixels = kPreviewMaxPixels;
    if (kind == QLatin1String("thumb")) {
        const int requested = std::max(requestedSize.width(), requestedSize.height());
        // A thumb requested at 70x70 gets 70, an unset size gets kThumbnailPixels, and 2000 is
        // capped at 1450.
        maxPixels = requested > 0 ? std::min(requested, kPreviewMaxPixels) : kThumbnailPixels;
    }
    return new DecodeResponse(path, maxPixels, &pool_);
}

QImage ShelfThumbnails::decode(const QString& path, int maxPixels) {
    if (!QFileInfo(path).isFile())
        return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The bound is on the longer side, which a quarter turn does not change.
    QSize size = reader.size();
    if (!size.isValid())
        return {};
    const int longer = std::max(size.width(), size.height());
    if (longer > maxPixels) {
        // For example, 4000x3000 with a bound of 1450 becomes 1450x1087; expandedTo keeps a very
        // thin image from scaling to zero.
        size = size.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio);
        reader.setScaledSize(size.expandedTo(QSize(1, 1)));
    }
    return reader.read();
}

}  // namespace zephlora

#include "shelf_thumbnails.moc"
