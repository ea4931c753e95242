/*
 * Adapts CardArtwork to the CardMaker interface. It holds the colours and an optional video probe,
 * and hands out a drawing function that turns a payload into a JPEG card, plus the probe's
 * presentation for movies.
 */
#include "sender/ui/card_artwork_maker.h"

#include <QGuiApplication>

#include <exception>

namespace zephlora {

CardArtworkMaker::CardArtworkMaker(VideoProbe probe, std::optional<CardArtwork::Palette> palette)
    : probe_(std::move(probe)), palette_(std::move(palette)) {}

CardArtwork::Palette CardArtworkMaker::palette() const {
    // With no fixed colours, the application palette is read on every call, so a theme change
    // shows in later cards.
    return palette_ ? *palette_ : CardArtwork::Palette::from(QGuiApplication::palette());
}

CardMaker::Card CardArtworkMaker::cardOf(const CardArtwork::Encoded& encoded) {
    return {encoded.jpeg, QVariant::fromValue(encoded.image)};
}

CardMaker::Draw CardArtworkMaker::drawer() const {
    // The probe and the palette are captured by value when drawer is called, so the returned
    // function keeps those colours.
    return [probe = probe_, palette = palette()](const TransferPayload& payload, bool movie) {
        VideoStill still;
        if (movie && probe) {
            try {
                still = probe(payload.url);
            } catch (const std::exception&) {
                still = {};  // no poster and no presentation: the card shows the film symbol
            }
        }
        Drawn drawn;
        if (still.presentation)
            drawn.presentation = QVariant::fromValue(*still.presentation);
        // When the card cannot be made, drawn.card stays default-constructed, even though the
        // presentation may already be set.
        if (auto encoded = CardArtwork::make(payload, still.poster, movie, palette))
            drawn.card = cardOf(*encoded);
        return drawn;
    };
}

std::optional<CardArtwork::Encoded> CardArtworkMaker::frameCard(const TransferPayload& payload,
                                                                const QImage& picture) const {
    // Passing true treats the picture as a video's, so it is fitted inside the artwork area rather
    // than cropped.
    return CardArtwork::make(payload, picture, true, palette());
}

}  // namespace zephlora
