#pragma once

#include <QQuickAsyncImageProvider>

#include <atomic>
#include <memory>

#include "platform/job_queue.h"

namespace zephlora {

// Decodes Shelf pictures for the window on a job queue of its own, never on the main thread:
// "thumb/<path>" for the 35-point row thumbnails (at the requested size, twice the points) of
// images, videos (a frame from early on) and PDFs (the first page), and "preview/<path>" for the
// large preview of an image, bounded to 1450 pixels on its longer side. All are upright. Paths
// are percent-encoded. A file that yields no picture ends in an error, and the view keeps its
// icon or falls back to the file card. A request the view drops is cancelled: a decode that has
// not started never starts, and a video stops at its next step.
class ShelfThumbnails : public QQuickAsyncImageProvider {
public:
    static constexpr int kPreviewMaxPixels = 1450;
    static constexpr int kThumbnailPixels = 70;

    // Decodes on `queue`, shared with the window so that it can stop them; on a queue of its own
    // without one.
    explicit ShelfThumbnails(std::shared_ptr<JobQueue> queue = nullptr);
    ~ShelfThumbnails() override;
    // The decodes running now, in every instance.
    static int decodesRunning();
    // A queue sized for decoding beside the rest of the application.
    static std::shared_ptr<JobQueue> makeQueue();

    QQuickImageResponse* requestImageResponse(const QString& id,
                                              const QSize& requestedSize) override;

    // What a file's name says it is, as far as thumbnails go.
    enum class Kind { none, image, video, pdf };
    static Kind kindOf(const QString& path);

    // The blocking decode behind the preview: the image at `path`, scaled down (never up) so
    // that its longer side is at most `maxPixels`, with its orientation applied. Null on failure.
    static QImage decode(const QString& path, int maxPixels);
    // The blocking decode behind a row thumbnail, by the file's kind, at most `maxPixels` on its
    // longer side. Null for a folder, a file of no kind above, or one that fails to decode.
    static QImage thumbnail(const QString& path, int maxPixels, const std::atomic_bool& cancelled);

private:
    std::shared_ptr<JobQueue> queue_;
};

}  // namespace zephlora
