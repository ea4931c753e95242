#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

#include "protocol/transfer_payload.h"
#include "sender/card_maker.h"

namespace zephlora {

// The card that stands for a prepared item: its thumbnail or symbol, its name and its size, drawn
// in the send window and on the screen while dragged, and sent as JPEG with every live preview,
// where it must fit in 131072 bytes. Pure drawing: safe on any thread once a QGuiApplication
// exists; the thumbnail is read from disk, so call it off the main thread.
class CardArtwork {
public:
    // Sizes in points.
    static constexpr QSize kSize = CardMaker::kCardSize;
    static constexpr int kCornerRadius = 17;
    static constexpr int kInset = 12;
    static constexpr int kRowSpacing = 8;
    static constexpr QSize kArtworkSize{404, 231};
    static constexpr int kArtworkRadius = 12;
    static constexpr int kSymbolSize = 42;
    static constexpr int kThumbnailMaxPixels = 480;
    static constexpr qsizetype kMaxJpegBytes = 131072;

    enum class Symbol { link, folder, film, document };

    // The desktop colours the card is drawn in.
    struct Palette {
        QColor window;
        QColor separator;
        QColor controlBackground;
        QColor text;
        QColor secondaryText;

        static Palette from(const QPalette& palette);
    };

    // What the card shows.
    struct Content {
        QString title;
        QString subtitle;
        QImage thumbnail;
        // A video's picture is fitted inside the artwork area; any other fills it, cropped.
        bool fitThumbnail = false;
        Symbol symbol = Symbol::document;
    };

    // The JPEG and the same JPEG decoded.
    struct Encoded {
        QByteArray jpeg;
        QImage image;
    };

    // Reads what the card of `payload` shows: the poster when given, else a thumbnail decoded
    // from the file (never for a folder), else a symbol; the name or "YouTube", the size or the
    // link's start.
    static Content describe(const TransferPayload& payload, const QImage& poster, bool isVideo);

    // The image file's picture, upright, its longer side at most `maxPixels`; null when it is no
    // picture Qt can decode.
    static QImage thumbnail(const QString& path, int maxPixels);

    // The title as it fits on one line: shortened in the middle, so that its beginning and its
    // extension stay.
    static QString fittedTitle(const QString& title);

    // The card drawn at `scale` device pixels per point; null when it cannot be drawn.
    static QImage render(const Content& content, const Palette& palette, int scale);

    // Steps down from quality 0.72 at double size, to 0.4, to 0.5 at single size, and gives up
    // rather than pass kMaxJpegBytes. `render` is called with the scale it needs.
    static std::optional<Encoded> encode(const std::function<QImage(int scale)>& render);

    // describe, render and encode in one: the card of a prepared item, or nothing.
    static std::optional<Encoded> make(const TransferPayload& payload, const QImage& poster,
                                       bool isVideo, const Palette& palette);
};

}  // namespace zephlora
