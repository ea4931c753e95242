/*
 * Draws a glowing ring around a card as it crosses the screen edge during a handoff. glowFrame
 * turns the feedback's pulse and the current time into intensity, width, rotation and card
 * geometry; paint strokes the ring twice, each time on a half-size blurred layer, clipped so it
 * never covers the card. The frame timer is started or stopped on every pulse or motion change,
 * and each tick asks for a repaint of the union of the glow's current and previous bounds.
 */
#include "handoff/ui/handoff_effect_view.h"

#include <QConicalGradient>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "handoff/drag_geometry.h"
#include "handoff/media_clock.h"
#include "handoff/ui/drag_canvas.h"

namespace zephlora {

namespace {

// Sharpens the sine hump of the crossing so the glow rises more slowly near the edges.
constexpr double kCrossingExponent = 1.22;
// Seconds per breathing cycle; kFade is the seconds a release takes to fade out.
constexpr double kBreathingPeriod = 0.76;
constexpr double kFade = 0.34;
constexpr double kRotationDegreesPerSecond = 150;
// The glow is drawn at half resolution: it is blurred anyway, and this keeps a frame cheap.
constexpr double kLayerScale = 0.5;

// Five stops round the circle with the first equal to the last, so the conical gradient's 0/1 seam
// does not show.
const QColor kLight[] = {QColor::fromRgbF(0.66f, 0.98f, 1.0f), QColor::fromRgbF(0.66f, 0.8f, 1.0f),
                         QColor::fromRgbF(0.86f, 0.75f, 1.0f), QColor::fromRgbF(0.66f, 0.8f, 1.0f),
                         QColor::fromRgbF(0.66f, 0.98f, 1.0f)};
const QColor kDeep[] = {
    QColor::fromRgbF(0.02f, 0.46f, 0.68f), QColor::fromRgbF(0.12f, 0.28f, 0.83f),
    QColor::fromRgbF(0.32f, 0.13f, 0.73f), QColor::fromRgbF(0.12f, 0.28f, 0.83f),
    QColor::fromRgbF(0.02f, 0.46f, 0.68f)};

// Three box passes approximate a Gaussian of the given radius, on premultiplied pixels.
void boxBlur(QImage& image, int radius) {
    if (radius < 1)
        return;
    const int w = image.width();
    const int h = image.height();
    // One scratch line fits either a row or a column; each pass copies the pixels out first
    // because it writes results back in place while still reading neighbours.
    std::vector<std::uint32_t> line(static_cast<std::size_t>(std::max(w, h)));
    const auto pass = [&](std::uint32_t* start, int count, int stride) {
        for (int i = 0; i < count; ++i)
            line[static_cast<std::size_t>(i)] = start[static_cast<std::ptrdiff_t>(i) * stride];
        const int window = 2 * radius + 1;
        std::uint32_t sum[4] = {0, 0, 0, 0};
        const auto channel = [](std::uint32_t p, int c) { return (p >> (8 * c)) & 0xFF; };
        const auto at = [&](int i) {
            // Pixels beyond the line count as zero, so edges fade toward transparency instead of
            // repeating.
            return i < 0 || i >= count ? 0u : line[static_cast<std::size_t>(i)];
        };
        // Seeds the running sum for the window centred on pixel 0; e.g. radius 2 sums indexes -2
        // to 2, a window of 5.
        for (int i = -radius; i <= radius; ++i)
            for (int c = 0; c < 4; ++c)
                sum[c] += channel(at(i), c);
        for (int i = 0; i < count; ++i) {
            std::uint32_t out = 0;
            for (int c = 0; c < 4; ++c)
                out |= (sum[c] / static_cast<std::uint32_t>(window)) << (8 * c);
            start[static_cast<std::ptrdiff_t>(i) * stride] = out;
            for (int c = 0; c < 4; ++c)
                sum[c] += channel(at(i + radius + 1), c) - channel(at(i - radius), c);
        }
    };
    auto* bits = reinterpret_cast<std::uint32_t*>(image.bits());
    // Row stride in pixels; bytesPerLine may exceed four times the width, so columns step by it
    // rather than by w.
    const int stride = image.bytesPerLine() / 4;
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y)
            pass(bits + static_cast<std::ptrdiff_t>(y) * stride, w, 1);
        for (int x = 0; x < w; ++x)
            pass(bits + x, h, stride);
    }
}

void strokeRing(QPainter& painter, const QPainterPath& ring, const QPointF& centre, double angle,
                const QColor (&stops)[5], double lineWidth, double blur, double opacity) {
    // Room for half the stroke, the blur's spread and two spare pixels, so nothing is cut off at
    // the layer's edge.
    const double margin = lineWidth / 2 + 2 * blur + 2;
    const QRectF bounds = ring.boundingRect().adjusted(-margin, -margin, margin, margin);
    // The extra pixel covers rounding in toSize.
    QImage layer((bounds.size() * kLayerScale).toSize() + QSize(1, 1),
                 QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(kLayerScale, kLayerScale);
        // The layer's origin maps to the bounds' top-left, so the ring is drawn in view
        // coordinates at half scale.
        p.translate(-bounds.topLeft());
        // Qt counts angles anticlockwise; the glow turns clockwise on screen.
        QConicalGradient gradient(centre, -angle);
        for (int i = 0; i < 5; ++i)
            gradient.setColorAt(i / 4.0, stops[i]);
        p.setPen(QPen(QBrush(gradient), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(ring);
    }
    // The blur radius is half the blur in layer pixels: blur 20 gives lround(20 × 0.5 / 2) = 5.
    boxBlur(layer, static_cast<int>(std::lround(blur * kLayerScale / 2)));
    painter.save();
    painter.setOpacity(opacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The layer is stretched back to view size by 1 / kLayerScale.
    painter.drawImage(QRectF(bounds.topLeft(), QSizeF(layer.size()) / kLayerScale), layer);
    painter.restore();
}

// The card the glow rims: the frame the pulse carries, else where an incoming card of its size
// lies in the view.
std::optional<DragRect> cardOf(const HandoffFeedback::Pulse& pulse, const DragSize& view,
                               std::optional<double> targetPointsPerInch) {
    if (pulse.cardFrame)
        return pulse.cardFrame;
    // With neither a frame nor a size the pulse has no card, and no glow is drawn.
    if (!pulse.cardSize)
        return std::nullopt;
    std::optional<DragDisplay> target;
    if (targetPointsPerInch)
        target = DragDisplay{view, *targetPointsPerInch};
    return incomingCardRect(pulse.pose, *pulse.cardSize, view, pulse.sourceDisplay, target);
}

}  // namespace

std::optional<GlowFrame> glowFrame(const HandoffFeedback::Pulse& pulse, const DragSize& view,
                                   bool reduceMotion, std::optional<double> targetPointsPerInch,
                                   double now) {
    const double f = pulse.pose.fraction;
    // Peaks at 1 at f = 0.5 and is 0 at and beyond the ends; f = 0.25 gives sin(π/4)^1.22 ≈ 0.655.
    const double crossing =
        f > 0 && f < 1 ? std::pow(std::sin(std::numbers::pi * f), kCrossingExponent) : 0;
    // Time since the pulse started, frozen at release so breathing and rotation stop there, and
    // never negative.
    const double t = std::max(0.0, pulse.released.value_or(now) - pulse.started);
    // Goes 0 to 1 to 0 once per period; reduced motion holds it at the midpoint.
    const double breathing =
        reduceMotion ? 0.5 : (1 - std::cos(2 * std::numbers::pi * t / kBreathingPeriod)) / 2;
    double fade = 1;
    if (pulse.released) {
        const double r = std::clamp((now - *pulse.released) / kFade, 0.0, 1.0);
        // Smoothstep from 1 to 0 over kFade after release; halfway, r = 0.5 gives fade 0.5.
        fade = 1 - r * r * (3 - 2 * r);
    }
    GlowFrame frame;
    frame.breathing = breathing;
    frame.intensity = (0.53 * breathing + 0.47) * crossing * fade;
    // Written with ! so that a NaN intensity also yields no frame.
    if (!(frame.intensity > 0.002))
        return std::nullopt;
    const auto card = cardOf(pulse, view, targetPointsPerInch);
    if (!card)
        return std::nullopt;
    frame.card = *card;
    frame.visible = frame.card.intersected({0, 0, view.width, view.height});
    if (frame.visible.isEmpty())
        return std::nullopt;
    const double base =
        std::clamp(0.17 * std::min(frame.card.width, frame.card.height), 24.0, 42.0);
    // Breathing widens it from 0.76 to 1.22 times base; 1.22 × 42 is the widest, which glowBounds
    // reserves.
    frame.width = (0.46 * breathing + 0.76) * base;
    frame.angle = reduceMotion ? 0 : t * kRotationDegreesPerSecond;
    // Scales the 17-point radius to the card's drawn width, as DragCanvas::cornerRadius does.
    frame.cornerRadius = pulse.cardSize && pulse.cardSize->width > 0
                             ? frame.card.width * DragCanvas::kCornerRadius / pulse.cardSize->width
                             : DragCanvas::kCornerRadius;
    return frame;
}

HandoffEffectView::HandoffEffectView(HandoffFeedback* feedback,
                                     std::optional<double> targetPointsPerInch, QObject* parent)
    : QObject(parent),
      feedback_(feedback),
      targetPointsPerInch_(targetPointsPerInch),
      clock_(mediaTime) {
    timer_.setInterval(kFrameInterval);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &HandoffEffectView::tick);
    connect(feedback_, &HandoffFeedback::pulseChanged, this, &HandoffEffectView::pulseChanged);
}

void HandoffEffectView::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion_)
        return;
    reduceMotion_ = reduce;
    // Re-evaluates the timer at once, since the new setting may stop or restart it.
    pulseChanged();
}

void HandoffEffectView::pulseChanged() {
    const auto& pulse = feedback_->pulse();
    // With reduced motion the timeline stands still until a release has to fade.
    const bool animate = pulse && (!reduceMotion_ || pulse->released);
    if (animate && !timer_.isActive())
        timer_.start();
    else if (!animate)
        timer_.stop();
    // Ticks once now, so a change appears, or the last glow is erased, even while the timer stays
    // stopped.
    tick();
}

void HandoffEffectView::tick() {
    const QRect bounds = glowBounds();
    // Including the previous bounds repaints the area the glow just left, which clears it.
    const QRect area = bounds.united(lastBounds_);
    lastBounds_ = bounds;
    if (!area.isEmpty())
        emit repaintNeeded(area);
}

QRect HandoffEffectView::glowBounds() const {
    const auto& pulse = feedback_->pulse();
    if (!pulse)
        return {};
    // The widest the ring gets: 1.22 x 42 wide, stroked 2.15 wide and blurred, around the card.
    const auto card = cardOf(*pulse, viewSize_, targetPointsPerInch_);
    if (!card)
        return {};
    const double w = 1.22 * 42;
    // Offset 0.44w, half the 2.15w stroke, twice the 0.58w blur, plus 4; with w = 51.24 this is
    // about 22.5 + 55.1 + 59.4 + 4 ≈ 141 pixels.
    const double margin = 0.44 * w + 2.15 * w / 2 + 2 * 0.58 * w + 4;
    return qtRect(*card)
        .adjusted(-margin, -margin, margin, margin)
        .toAlignedRect()
        .intersected(QRect(0, 0, static_cast<int>(std::ceil(viewSize_.width)),
                           static_cast<int>(std::ceil(viewSize_.height))));
}

void HandoffEffectView::paint(QPainter& painter, double now) const {
    const auto& pulse = feedback_->pulse();
    if (!pulse)
        return;
    const auto frame = glowFrame(*pulse, viewSize_, reduceMotion_, targetPointsPerInch_, now);
    if (!frame)
        return;
    const double w = frame->width;
    const QRectF card = qtRect(frame->card);
    // The gradient turns about the centre of the card's visible part, not of the whole card.
    const QPointF centre = qtRect(frame->visible).center();

    QPainterPath ring;
    // The ring lies 0.44w outside the card, its radius grown by the same amount so its corners
    // stay concentric.
    ring.addRoundedRect(card.adjusted(-0.44 * w, -0.44 * w, 0.44 * w, 0.44 * w),
                        0.44 * w + frame->cornerRadius, 0.44 * w + frame->cornerRadius);
    QPainterPath outside;
    // Odd-even fill of the view plus the card outline leaves a hole over the card, keeping the
    // glow off it; the outline grows 1 pixel to cover the card's anti-aliased edge.
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(QRectF(0, 0, viewSize_.width, viewSize_.height));
    outside.addRoundedRect(card.adjusted(-1, -1, 1, 1), frame->cornerRadius, frame->cornerRadius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(outside);
    // The wide light halo goes first, then the narrow deep core above it.
    strokeRing(painter, ring, centre, frame->angle, kLight, 2.15 * w, 0.58 * w,
               0.86 * frame->intensity);
    strokeRing(painter, ring, centre, frame->angle, kDeep, 0.94 * w, 0.32 * w,
               0.9 * frame->intensity);
    painter.restore();
}

}  // namespace zephlora
