#pragma once

#include <QQuickAsyncImageProvider>
#include <QThreadPool>

namespace zephlora {

// Decodes Shelf images for the window off the main thread: "thumb/<path>" for the 35-point row
// thumbnails (at the requested size, twice the points) and "preview/<path>" for the large
// preview, bounded to 1450 pixels on its longer side. Both are upright by the image's own
// orientation. Paths are percent-encoded. A file that is not a decodable image ends in an error,
// and the view keeps its icon or falls back to the file card.
class ShelfThumbnails : public QQuickAsyncImageProvider {
public:
    static constexpr int kPreviewMaxPixels = 1450;
    static constexpr int kThumbnailPixels = 70;

    ShelfThumbnails();
    ~ShelfThumbnails() override;

    QQuickImageResponse* requestImageResponse(const QString& id,
                                              const QSize& requestedSize) override;

    // The blocking decode behind both: the image at `path`, scaled down (never up) so that its
    // longer side is at most `maxPixels`, with its orientation applied. Null on failure.
    static QImage decode(const QString& path, int maxPixels);

private:
    QThreadPool pool_;
};

}  // namespace zephlora
