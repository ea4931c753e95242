#pragma once

#include <QRasterWindow>

#include "handoff/ui/arrival_card.h"

namespace zephlora {

// The arrival card's own window: frameless, above others, unfocused and click-through.
class ArrivalWindow : public QRasterWindow {
    Q_OBJECT
public:
    explicit ArrivalWindow(ArrivalCard card);

    const ArrivalCard& card() const { return card_; }
    void setPicture(const QImage& picture);
    // Without translucency the window is shaped to the card's rounded outline.
    void setTranslucent(bool translucent);
    QImage render() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ArrivalCard card_;
};

}  // namespace zephlora
