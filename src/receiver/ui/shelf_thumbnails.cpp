/*
 * Serves the Shelf's pictures to Qt Quick without blocking the engine. requestImageResponse reads
 * the kind before the first slash and wraps a blocking decode for it in a DecodeResponse, which
 * posts it to the JobQueue. The job checks a cancel flag shared with the response, decodes, and
 * hands the picture back through a queued Delivery signal to finish. The destructor drops queued
 * jobs and waits for running ones.
 */
#include "receiver/ui/shelf_thumbnails.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "platform/job_queue.h"
#include "receiver/ui/pdf_thumbnail.h"
#include "receiver/ui/video_thumbnail.h"

namespace zephlora {

namespace {

// Counts jobs between their start and end across every instance, including jobs that skip the
// decode after a cancel.
std::atomic_int running{0};

using Decode = std::function<QImage(const std::atomic_bool& cancelled)>;

// Carries the picture from the queue's thread to the response through a queued signal: the
// response lives on the image reader's thread, not the main thread, and one the engine has
// already dropped simply never hears of it.
class Delivery : public QObject {
    Q_OBJECT
signals:
    void done(const QImage& image);
};

class DecodeResponse : public QQuickImageResponse {
public:
    DecodeResponse(Decode decode, JobQueue& queue) {
        // The job holds its own share of the Delivery, so the signal's sender lives on if the view
        // drops the response first.
        auto delivery = std::make_shared<Delivery>();
        connect(delivery.get(), &Delivery::done, this, &DecodeResponse::finish,
                Qt::QueuedConnection);
        job_ = queue.post(
            [decode = std::move(decode), cancelled = cancelled_, delivery](std::stop_token) {
                running.fetch_add(1);
                QImage image;
                if (!cancelled->load())
                    image = decode(*cancelled);
                // Emitted even for a null image, so finish runs and the response reports finished
                // whenever the job runs.
                emit delivery->done(image);
                running.fetch_sub(1);
            });
    }

    QQuickTextureFactory* textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(image_);
    }
    QString errorString() const override { return error_; }
    // A decode not yet started never starts; a running one sees the flag at its next step.
    void cancel() override {
        cancelled_->store(true);
        job_.request_stop();
    }

private:
    void finish(const QImage& image) {
        image_ = image;
        if (image.isNull())
            error_ = QStringLiteral("No picture of this file");
        emit finished();
    }

    std::shared_ptr<std::atomic_bool> cancelled_ = std::make_shared<std::atomic_bool>(false);
    std::stop_source job_;
    QImage image_;
    QString error_;
};

}  // namespace

ShelfThumbnails::ShelfThumbnails(std::shared_ptr<JobQueue> queue)
    : queue_(queue ? std::move(queue) : makeQueue()) {}

ShelfThumbnails::~ShelfThumbnails() {
    // Queued decodes are dropped first, so the wait covers only those already running. With a
    // queue shared with the window, this also drops the window's queued jobs.
    queue_->clear();
    queue_->waitForIdle();
}

std::shared_ptr<JobQueue> ShelfThumbnails::makeQueue() {
    // Half the hardware threads, at least two: 8 threads give 4 workers, and a count of 0 or 2
    // gives 2.
    return std::make_shared<JobQueue>("zephlora decode",
                                      std::max(2U, std::thread::hardware_concurrency() / 2));
}

int ShelfThumbnails::decodesRunning() {
    return running.load();
}

QQuickImageResponse* ShelfThumbnails::requestImageResponse(const QString& id,
                                                           const QSize& requestedSize) {
    // Without a slash, kind and path are both the whole id, and the request falls through to the
    // preview decode at the end.
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const QString kind = id.left(slash);
    const QString path = QUrl::fromPercentEncoding(id.mid(slash + 1).toUtf8());
    if (kind == QLatin1String("thumb")) {
        // The bound is the requested size's longer side, capped at the preview limit. For example,
        // 140 by 140 gives 140, 3000 by 2000 gives 1450, and no size (sides of 0 or -1) gives 70.
        const int requested = std::max(requestedSize.width(), requestedSize.height());
        const int maxPixels =
            requested > 0 ? std::min(requested, kPreviewMaxPixels) : kThumbnailPixels;
        return new DecodeResponse(
            [path, maxPixels](const std::atomic_bool& cancelled) {
                return thumbnail(path, maxPixels, cancelled);
            },
            *queue_);
    }
    if (kind == QLatin1String("page")) {
        // "page/<index>/<path>": one page of a PDF for its preview.
        const qsizetype next = path.indexOf(QLatin1Char('/'));
        // toInt yields 0 for text that is not a number, so a malformed index asks for page 0.
        const int index = path.left(next).toInt();
        const QString file = path.mid(next + 1);
        const int requested = std::max(requestedSize.width(), requestedSize.height());
        const int maxPixels = requested > 0 ? std::min(requested, kPreviewMaxPixels) : 900;
        return new DecodeResponse(
            [file, index, maxPixels](const std::atomic_bool&) {
                return PdfThumbnail::page(file, index, maxPixels);
            },
            *queue_);
    }
    // Any other kind, "preview" included, decodes at the fixed preview bound whatever size was
    // requested.
    return new DecodeResponse(
        [path](const std::atomic_bool&) { return decode(path, kPreviewMaxPixels); }, *queue_);
}

ShelfThumbnails::Kind ShelfThumbnails::kindOf(const QString& path) {
    static const QMimeDatabase database;
    // Only the extension is matched, never the file's contents.
    const QMimeType mime =
        database.mimeTypeForFile(QFileInfo(path).fileName(), QMimeDatabase::MatchExtension);
    const QString name = mime.name();
    if (name.startsWith(QLatin1String("image/")))
        return Kind::image;
    if (name.startsWith(QLatin1String("video/")))
        return Kind::video;
    if (mime.inherits(QStringLiteral("application/pdf")))
        return Kind::pdf;
    return Kind::none;
}

QImage ShelfThumbnails::thumbnail(const QString& path, int maxPixels,
                                  const std::atomic_bool& cancelled) {
    if (!QFileInfo(path).isFile())
        return {};
    switch (kindOf(path)) {
        case Kind::image:
            return decode(path, maxPixels);
        case Kind::video:
            return VideoThumbnail::frame(path, maxPixels, cancelled);
        case Kind::pdf:
            return PdfThumbnail::firstPage(path, maxPixels);
        case Kind::none:
            break;
    }
    return {};
}

QImage ShelfThumbnails::decode(const QString& path, int maxPixels) {
    if (!QFileInfo(path).isFile())
        return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The bound is on the longer side, which a quarter turn does not change.
    QSize size = reader.size();
    // A reader that cannot read the header gives no valid size, and the file yields null without
    // decoding.
    if (!size.isValid())
        return {};
    const int longer = std::max(size.width(), size.height());
    if (longer > maxPixels) {
        // For example, 4000 by 3000 with a bound of 1450 becomes 1450 by 1087, since integer
        // division drops the fraction.
        size = size.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio);
        // A very thin image can scale to 0 on its short side, as 10000 by 2 does to 1450 by 0, so
        // the reader is given at least 1 by 1.
        reader.setScaledSize(size.expandedTo(QSize(1, 1)));
    }
    return reader.read();
}

}  // namespace zephlora

#include "shelf_thumbnails.moc"
