/*
 * Paints the arrival card. It fills a rounded rectangle with a paper gradient and outlines it in a
 * border tinted with the edge colour. It then draws the picture fitted into a square on the left,
 * and to its right a vertically centred text block: a check mark with "On Shelf" in the edge
 * colour above the item's name. `nameLines` decides whether the name takes one line or two, and
 * `paint` measures the block's height from that count before it draws.
 */
#include "handoff/ui/arrival_card.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "ui/theme.h"

namespace zephlora {

namespace {

QFont titleFont(double pointSize) {
    QFont font(Theme::titleFamily());
    // The value is used as a pixel size and truncated to an integer.
    font.setPixelSize(static_cast<int>(pointSize));
    return font;
}

// The filled circle with a check mark that precedes "On Shelf".
void drawCheckmark(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(box);
    QPainterPath check;
    // The tick's three points are fractions of the box, so it scales with the circle.
    check.moveTo(box.left() + box.width() * 0.28, box.top() + box.height() * 0.52);
    check.lineTo(box.left() + box.width() * 0.44, box.top() + box.height() * 0.68);
    check.lineTo(box.left() + box.width() * 0.73, box.top() + box.height() * 0.36);
    painter.setPen(QPen(Qt::white, box.width() * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(check);
    painter.restore();
}

}  // namespace

QColor ArrivalCard::edgeColor(SendEdge edge) {
    switch (edge) {
        case SendEdge::right:
            return Theme::edgeBlue();
        case SendEdge::left:
            return Theme::edgePurple();
        case SendEdge::top:
            return Theme::edgeTeal();
        case SendEdge::bottom:
            return Theme::edgeViolet();
    }
    // Fallback for a value outside the four edges.
    return Qt::black;
}

QStringList ArrivalCard::nameLines(const QString& name, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    // A name that fits the width stays on one line, unshortened.
    if (metrics.horizontalAdvance(name) <= width)
        return {name};
    // Two lines: the first as full as it fits, the rest shortened in its middle.
    QTextLayout layout(name, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    layout.endLayout();
    // If even the first character does not fit, the split still takes one character, so the head
    // is never empty.
    const int split = first.textLength() > 0 ? first.textLength() : 1;
    const QString head = name.left(split);
    const QString rest = name.mid(split);
    // Trimming drops the space left at the break. The rest is shortened in the middle to the
    // width; a short rest comes back unchanged.
    return {head.trimmed(), metrics.elidedText(rest, Qt::ElideMiddle, width)};
}

void ArrivalCard::paint(QPainter& painter) const {
    const QColor accent = edgeColor(edge);
    const QRectF bounds(0, 0, kWidth, kHeight);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    QPainterPath background;
    background.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    QLinearGradient paper(bounds.topLeft(), bounds.bottomRight());
    paper.setColorAt(0, Theme::paper());
    paper.setColorAt(1, Theme::paperTint());
    painter.fillPath(background, paper);
    QColor border = accent;
    // Edge colour at 55% opacity.
    border.setAlphaF(0.55f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // A half-pixel inset keeps the 1-pixel stroke inside the bounds.
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5,
                            kCornerRadius - 0.5);

    // The picture, fitted into 52 x 52 with rounded corners, vertically centred.
    const QRectF pictureBox(14, (kHeight - 52) / 2.0, 52, 52);
    if (!picture.isNull()) {
        // Scaling keeps the aspect ratio: a 200 x 100 image becomes 52 x 26 and is centred in the
        // box, which starts at y = (88 - 52) / 2 = 18.
        QSizeF fitted = QSizeF(picture.size()).scaled(pictureBox.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), fitted);
        target.moveCenter(pictureBox.center());
        QPainterPath clip;
        clip.addRoundedRect(target, 8, 8);
        painter.save();
        painter.setClipPath(clip);
        painter.drawImage(target, picture);
        painter.restore();
    }

    // Text column: "On Shelf" above the name, centred together.
    const double textLeft = pictureBox.right() + 12;
    // The column starts at 14 + 52 + 12 = 78, which leaves 290 - 14 - 78 = 198 pixels for the
    // text.
    const int textWidth = static_cast<int>(kWidth - 14 - textLeft);
    const QFont caption = titleFont(11);
    const QFont body = titleFont(14);
    const QStringList lines = nameLines(name, body, textWidth);
    const QFontMetricsF captionMetrics(caption);
    const QFontMetricsF bodyMetrics(body);
    // Block height is the caption, a 4-pixel gap, and one body height per name line.
    const double height = captionMetrics.height() + 4 + bodyMetrics.height() * lines.size();
    double y = (kHeight - height) / 2;

    // The mark is 95% of the caption height and centred on the caption's line.
    const double mark = captionMetrics.height() * 0.95;
    drawCheckmark(painter, QRectF(textLeft, y + (captionMetrics.height() - mark) / 2, mark, mark),
                  accent);
    painter.setFont(caption);
    painter.setPen(accent);
    // Text is drawn at its baseline, one ascent below the line's top.
    painter.drawText(QPointF(textLeft + mark + 4, y + captionMetrics.ascent()),
                     QStringLiteral("On Shelf"));
    y += captionMetrics.height() + 4;

    painter.setFont(body);
    painter.setPen(Theme::ink());
    for (const QString& line : lines) {
        painter.drawText(QPointF(textLeft, y + bodyMetrics.ascent()), line);
        y += bodyMetrics.height();
    }
    painter.restore();
}

}  // namespace zephlora
