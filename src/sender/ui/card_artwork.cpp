/*
 * Draws the card for a prepared item and packs it as a JPEG of at most kMaxJpegBytes. describe
 * turns a payload and an optional poster into Content, and render paints that Content onto a
 * transparent image at a given scale. encode calls a render callback at scale 2 and then 1,
 * stepping the quality down until the JPEG fits. make chains the three and flattens each render
 * onto the window colour first, because JPEG has no alpha. Symbols come from SVG resources, masked
 * and then filled with a gradient or the secondary text colour.
 */
#include "sender/ui/card_artwork.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QImageReader>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

#include "media/youtube_handoff.h"

namespace zephlora {

namespace {

// The theme's ribbon gradient, for the link symbol.
const QColor kRibbonCyan = QColor::fromRgbF(0.13f, 0.79f, 0.93f);
const QColor kRibbonBlue = QColor::fromRgbF(0.17f, 0.53f, 0.95f);
const QColor kRibbonViolet = QColor::fromRgbF(0.40f, 0.20f, 0.95f);

constexpr int kHeadlinePixels = 13;
constexpr int kCaptionPixels = 10;

// Mixes each channel linearly: amount 1 gives `over` and 0 gives `under`. Alpha is not carried
// over, so the result is opaque.
QColor blend(const QColor& over, const QColor& under, double amount) {
    return QColor::fromRgbF(
        static_cast<float>(over.redF() * amount + under.redF() * (1 - amount)),
        static_cast<float>(over.greenF() * amount + under.greenF() * (1 - amount)),
        static_cast<float>(over.blueF() * amount + under.blueF() * (1 - amount)));
}

// The document symbol has no file of its own and takes the generic file icon after the switch.
QString symbolFile(CardArtwork::Symbol symbol) {
    switch (symbol) {
        case CardArtwork::Symbol::link:
            return QStringLiteral(":/zephlora/card/square-play.svg");
        case CardArtwork::Symbol::folder:
            return QStringLiteral(":/zephlora/card/folder.svg");
        case CardArtwork::Symbol::film:
            return QStringLiteral(":/zephlora/card/film.svg");
        case CardArtwork::Symbol::document:
            break;
    }
    return QStringLiteral(":/zephlora/card/file.svg");
}

// The symbol as a mask in its own pixels, then painted through with `fill`.
void drawSymbol(QPainter& painter, CardArtwork::Symbol symbol, const QRectF& area,
                const QBrush& fill, int scale) {
    // The mask is rendered in device pixels so the SVG stays sharp; at scale 2 it is an 84-pixel
    // square.
    const int side = CardArtwork::kSymbolSize * scale;
    QImage mask(side, side, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QSvgRenderer svg(symbolFile(symbol));
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        svg.render(&maskPainter, QRectF(0, 0, side, side));
        // SourceIn keeps the fill only where the SVG left alpha, so the brush tints the symbol's
        // shape and the rest stays transparent.
        maskPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The brush runs over the symbol's own square, top-leading to bottom-trailing.
        maskPainter.scale(scale, scale);
        maskPainter.fillRect(QRectF(0, 0, CardArtwork::kSymbolSize, CardArtwork::kSymbolSize),
                             fill);
    }
    // The target is in points because the caller's painter is already scaled, so the
    // scale-times-larger mask lands one mask pixel per device pixel, centred in the artwork area.
    const QRectF target(area.center().x() - CardArtwork::kSymbolSize / 2.0,
                        area.center().y() - CardArtwork::kSymbolSize / 2.0,
                        CardArtwork::kSymbolSize, CardArtwork::kSymbolSize);
    painter.drawImage(target, mask);
}

std::optional<QByteArray> jpegOf(const QImage& image, int quality) {
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality))
        return std::nullopt;
    return bytes;
}

// Rejects a failed encode, an empty result and anything over 131072 bytes; exactly 131072 bytes
// still fits.
bool fits(const std::optional<QByteArray>& jpeg) {
    return jpeg && !jpeg->isEmpty() && jpeg->size() <= CardArtwork::kMaxJpegBytes;
}

// render and fittedTitle both use this font, so the title is measured in the same font it is drawn
// in.
QFont headlineFont() {
    QFont font;
    font.setPixelSize(kHeadlinePixels);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

// Reads only the Active colour group. separator mixes 16% of the text colour into the window
// colour and secondaryText mixes 55%, so both follow a light or dark theme.
CardArtwork::Palette CardArtwork::Palette::from(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    return {
        .window = window,
        .separator = blend(text, window, 0.16),
        .controlBackground = palette.color(QPalette::Active, QPalette::Base),
        .text = text,
        .secondaryText = blend(text, window, 0.55),
    };
}

QImage CardArtwork::thumbnail(const QString& path, int maxPixels) {
    QImageReader reader(path);
    // Auto-transform applies the stored orientation on read, so a photo stored sideways comes back
    // upright.
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty() || maxPixels <= 0)
        return {};
    // The scaled size applies to the stored picture, before it is turned upright.
    const int longest = std::max(stored.width(), stored.height());
    // Example: a stored 4000×3000 picture with maxPixels 480 gets factor 0.12 and is decoded
    // directly at 480×360. A picture already within the limit keeps its size, and neither side
    // drops below 1.
    if (longest > maxPixels) {
        const double factor = static_cast<double>(maxPixels) / longest;
        reader.setScaledSize(
            QSize(std::max(1, static_cast<int>(std::lround(stored.width() * factor))),
                  std::max(1, static_cast<int>(std::lround(stored.height() * factor)))));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image;
}

CardArtwork::Content CardArtwork::describe(const TransferPayload& payload, const QImage& poster,
                                           bool isVideo) {
    Content content;
    const auto link =
        payload.isFolder() ? std::nullopt : YouTubeHandoff::fromShortcutFile(payload.url);
    // A poster takes precedence over the file's own picture. A folder gets no thumbnail at all, so
    // it falls through to its symbol.
    if (!poster.isNull()) {
        content.thumbnail = poster;
    } else if (!payload.isFolder()) {
        content.thumbnail =
            thumbnail(QString::fromStdString(payload.url.string()), kThumbnailMaxPixels);
    }
    content.fitThumbnail = isVideo;
    if (link) {
        content.symbol = Symbol::link;
        content.title = QStringLiteral("YouTube");
        content.subtitle = QString::fromStdString(YouTubeHandoff::startLabel(link->seconds));
        // The link file is no picture; its card always shows the play symbol.
        content.thumbnail = {};
        return content;
    }
    content.symbol = payload.isFolder() ? Symbol::folder
                     : isVideo          ? Symbol::film
                                        : Symbol::document;
    // The title is the last path component. The subtitle is the byte count in SI units, with one
    // decimal.
    content.title = QString::fromStdString(payload.url.filename().string());
    content.subtitle = QLocale().formattedDataSize(payload.byteCount, 1, QLocale::DataSizeSIFormat);
    return content;
}

QString CardArtwork::fittedTitle(const QString& title) {
    return QFontMetricsF(headlineFont()).elidedText(title, Qt::ElideMiddle, kArtworkSize.width());
}

QImage CardArtwork::render(const Content& content, const Palette& palette, int scale) {
    if (scale <= 0)
        return {};
    // The image is kSize×scale pixels. The painter is scaled so that every coordinate after this
    // is in points.
    QImage image(kSize * scale, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    painter.scale(scale, scale);

    // Background with a 1-point border inside its edge.
    const QRectF card(QPointF(0, 0), QSizeF(kSize));
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.separator);
    // The separator colour fills the full rounded rect, and the window colour is drawn over it
    // inset by one point with a radius one smaller; the one-point ring left between them is the
    // border.
    painter.drawRoundedRect(card, kCornerRadius, kCornerRadius);
    painter.setBrush(palette.window);
    painter.drawRoundedRect(card.adjusted(1, 1, -1, -1), kCornerRadius - 1, kCornerRadius - 1);

    // Artwork area.
    const QRectF area(QPointF(kInset, kInset), QSizeF(kArtworkSize));
    QPainterPath areaPath;
    areaPath.addRoundedRect(area, kArtworkRadius, kArtworkRadius);
    painter.fillPath(areaPath, palette.controlBackground);
    if (!content.thumbnail.isNull()) {
        // Example, for the 404×231 area and a 480×360 picture: fitted, the picture becomes 308×231
        // with empty bands at the sides; filled, it becomes 404×303, centred, and the clip cuts 36
        // points off its top and bottom.
        const QSizeF picture =
            QSizeF(content.thumbnail.size())
                .scaled(area.size(), content.fitThumbnail ? Qt::KeepAspectRatio
                                                          : Qt::KeepAspectRatioByExpanding);
        const QRectF target(area.center().x() - picture.width() / 2,
                            area.center().y() - picture.height() / 2, picture.width(),
                            picture.height());
        // save and restore keep the clip from applying to the text drawn afterwards.
        painter.save();
        painter.setClipPath(areaPath);
        painter.drawImage(target, content.thumbnail);
        painter.restore();
    } else if (content.symbol == Symbol::link) {
        QLinearGradient ribbon(0, 0, kSymbolSize, kSymbolSize);
        ribbon.setColorAt(0, kRibbonCyan);
        ribbon.setColorAt(0.5, kRibbonBlue);
        ribbon.setColorAt(1, kRibbonViolet);
        drawSymbol(painter, content.symbol, area, ribbon, scale);
    } else {
        drawSymbol(painter, content.symbol, area, palette.secondaryText, scale);
    }

    // Title and subtitle, one line each.
    const double width = kArtworkSize.width();
    const QFont headline = headlineFont();
    const QFontMetricsF headlineMetrics(headline);
    // The rows stack downward from the artwork: the title sits kRowSpacing below it and the
    // subtitle kRowSpacing below the title, each one as tall as its font's line height.
    const QRectF titleRect(kInset, area.bottom() + kRowSpacing, width, headlineMetrics.height());
    painter.setFont(headline);
    painter.setPen(palette.text);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, fittedTitle(content.title));

    QFont caption;
    caption.setPixelSize(kCaptionPixels);
    const QFontMetricsF captionMetrics(caption);
    const QRectF subtitleRect(kInset, titleRect.bottom() + kRowSpacing, width,
                              captionMetrics.height());
    painter.setFont(caption);
    painter.setPen(palette.secondaryText);
    // The subtitle is cut at its end, unlike the title, which is cut in the middle.
    painter.drawText(subtitleRect, Qt::AlignLeft | Qt::AlignVCenter,
                     captionMetrics.elidedText(content.subtitle, Qt::ElideRight, width));
    painter.end();
    return image;
}

std::optional<CardArtwork::Encoded> CardArtwork::encode(
    const std::function<QImage(int scale)>& render) {
    std::optional<QByteArray> chosen;
    // The card is drawn at double scale first. A null render here returns nothing at once, and the
    // single scale is not tried.
    const QImage twice = render(2);
    if (twice.isNull())
        return std::nullopt;
    chosen = jpegOf(twice, 72);
    if (!fits(chosen))
        chosen = jpegOf(twice, 40);
    // Example: if the 2× render gives 150 KB at quality 72 and still 135 KB at 40, the 1× render
    // is encoded at 50, and that result is kept only if it is at most 131072 bytes.
    if (!fits(chosen)) {
        const QImage once = render(1);
        if (once.isNull())
            return std::nullopt;
        chosen = jpegOf(once, 50);
        if (!chosen)
            return std::nullopt;
    }
    if (chosen->size() > kMaxJpegBytes)
        return std::nullopt;
    // Decoding the chosen bytes again makes the returned image exactly what the JPEG holds.
    QImage decoded = QImage::fromData(*chosen, "JPEG");
    if (decoded.isNull())
        return std::nullopt;
    // Drawn at the card's size in points, whatever its pixels.
    decoded.setDevicePixelRatio(static_cast<double>(decoded.width()) / kSize.width());
    // A JPEG kept from the 2× render is twice kSize's width in pixels, so its device pixel ratio
    // is 2; a 1× JPEG gets a ratio of 1.
    return Encoded{*chosen, decoded};
}

std::optional<CardArtwork::Encoded> CardArtwork::make(const TransferPayload& payload,
                                                      const QImage& poster, bool isVideo,
                                                      const Palette& palette) {
    // describe runs only once, and encode's one or two render calls reuse that same content and
    // thumbnail.
    const Content content = describe(payload, poster, isVideo);
    return encode([&](int scale) {
        // JPEG has no transparency: the corners take the window's colour.
        QImage card = render(content, palette, scale);
        if (card.isNull())
            return card;
        // RGB32 has no alpha, so filling it with the window colour and then drawing the card over
        // it gives the transparent corners the window's colour.
        QImage flat(card.size(), QImage::Format_RGB32);
        flat.fill(palette.window);
        QPainter painter(&flat);
        painter.drawImage(0, 0, card);
        painter.end();
        return flat;
    });
}

}  // namespace zephlora
