#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include "protocol/messages.h"

class QPainter;

namespace zephlora {

// The content of the arrival panel: the item's picture, "On Shelf" in the colour of the edge it
// came from, and its name.
struct ArrivalCard {
    static constexpr int kWidth = 290;
    static constexpr int kHeight = 88;
    static constexpr double kCornerRadius = 19;

    QString name;
    SendEdge edge = SendEdge::right;
    QImage picture;  // a thumbnail, or the item's icon

    static QColor edgeColor(SendEdge edge);
    // The name in at most two lines, shortened in the middle.
    static QStringList nameLines(const QString& name, const class QFont& font, int width);
    void paint(QPainter& painter) const;
};

}  // namespace zephlora
