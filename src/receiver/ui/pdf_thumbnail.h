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
    static QImage firstPage(const QString& path, int maxPixels);
};

}  // namespace zephlora
