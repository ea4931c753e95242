#pragma once

#include <QImage>

#include <optional>

#include "media/ui/video_still.h"
#include "sender/card_maker.h"
#include "sender/ui/card_artwork.h"

namespace zephlora {

// The send controllers' cards as a display draws them: CardArtwork in the desktop's colours,
// with a movie's first picture as its poster.
class CardArtworkMaker : public CardMaker {
public:
    // Reads a movie's poster with `probe` (none: the film symbol) and draws in `palette` (none:
    // the application's colours when an item starts preparing).
    explicit CardArtworkMaker(VideoProbe probe = {},
                              std::optional<CardArtwork::Palette> palette = std::nullopt);

    Draw drawer() const override;

    // The colours cards are drawn in now. Main thread.
    CardArtwork::Palette palette() const;

    // A video item's card showing `picture`, the frame the player shows now.
    std::optional<CardArtwork::Encoded> frameCard(const TransferPayload& payload,
                                                  const QImage& picture) const;

    // The card as the controller holds it, and back.
    static Card cardOf(const CardArtwork::Encoded& encoded);
    static QImage imageOf(const Card& card) { return card.image.value<QImage>(); }

private:
    VideoProbe probe_;
    std::optional<CardArtwork::Palette> palette_;
};

}  // namespace zephlora
