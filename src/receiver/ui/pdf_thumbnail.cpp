/*
 * Renders PDF pages to images through Poppler and counts their pages. Each call loads the document
 * afresh and refuses a file that fails to load or is locked.
 */
#include "receiver/ui/pdf_thumbnail.h"

#include <poppler-qt6.h>

#include <algorithm>
#include <memory>

namespace zephlora {

int PdfThumbnail::pageCount(const QString& path) {
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked())
        return 0;
    // Clamped, so a negative count never reaches callers.
    return std::max(0, document->numPages());
}

QImage PdfThumbnail::page(const QString& path, int index, int maxPixels) {
    if (maxPixels <= 0 || index < 0)
        return {};
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() <= index)
        return {};
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    const std::unique_ptr<Poppler::Page> page = document->page(index);
    if (!page)
        return {};
    // Points are 1/72 inch: this resolution gives the longer side `maxPixels`.
    const QSizeF points = page->pageSizeF();
    const qreal longer = std::max(points.width(), points.height());
    if (!(longer > 0))
        return {};
    // For example, an A4 page of 595×842 points with `maxPixels` 256 gives 72·256/842 ≈ 21.9 dpi.
    // The height then renders at 256 pixels and the width at about 181.
    const qreal dpi = 72.0 * maxPixels / longer;
    QImage image = page->renderToImage(dpi, dpi);
    // Rounding may add a pixel.
    if (image.width() > maxPixels || image.height() > maxPixels)
        image = image.scaled(maxPixels, maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace zephlora
