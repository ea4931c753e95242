#pragma once

#include <QImage>
#include <QString>

namespace zephlora {

// The first page of a PDF file for its Shelf row, rendered with Poppler on the calling thread (a
// worker's, never the main thread's).
class PdfThumbnail {
public:
    // The page on white, rendered so that its longer side is `maxPixels`. Null when the file is
    // no readable PDF, is locked by a password, or has no pages.
    static QImage firstPage(const QString& path, int maxPixels) { return page(path, 0, maxPixels); }
    // Page `index` (from 0) the same way, for the preview.
    static QImage page(const QString& path, int index, int maxPixels);
    // How many pages there are; 0 for no readable PDF or one locked by a password.
    static int pageCount(const QString& path);
};

}  // namespace zephlora
