#pragma once

#include <QByteArray>
#include <QSize>
#include <QVariant>

#include <functional>
#include <optional>

#include "protocol/transfer_payload.h"

namespace zephlora {

// Draws the cards that stand for a send controller's items. A display provides it; without one
// (the command line) an item has no card.
class CardMaker {
public:
    // The card's size in points, as the receiver lays it out.
    static constexpr QSize kCardSize{428, 298};

    // An item's card: the JPEG sent with every live preview, and the same picture decoded for
    // the window (a QImage, which the controller only hands on).
    struct Card {
        QByteArray jpeg;
        QVariant image;
    };

    // What is drawn for one item: its card (none when it cannot be drawn) and, for a movie, how
    // its frames are shown (the display's own type; invalid when it could not be read).
    struct Drawn {
        std::optional<Card> card;
        QVariant presentation;
    };

    // Draws the card of a prepared item, reading a movie's first picture for it. Runs off the
    // main thread.
    using Draw = std::function<Drawn(const TransferPayload& payload, bool movie)>;

    virtual ~CardMaker() = default;

    // Called on the main thread as an item starts preparing: what draws that item's card, in the
    // display's colours of this moment.
    virtual Draw drawer() const = 0;
};

}  // namespace zephlora
