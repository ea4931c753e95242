/*
 * Turns a sender's drag preview events into a card shown on the main screen's overlay. A begin
 * with a decodable picture takes over under its id; move, release and end act only when their id
 * matches, so events of any other drag are dropped. State moves through waiting (card not yet
 * across the edge), showing and released, back to idle, and stateChanged fires only on a real
 * change.
 */
#include "handoff/ui/live_drag_panel.h"

#include <QBuffer>
#include <QImageReader>
#include <QScreen>

#include "handoff/drag_geometry.h"
#include "handoff/preview_log.h"
#include "handoff/ui/screen_display.h"

namespace zephlora {

LiveDragPanel::LiveDragPanel(QObject* parent)
    : QObject(parent), mainScreen_(screens::mainScreen), display_(screens::display) {}

void LiveDragPanel::setScreenSource(
    std::function<QScreen*()> mainScreen,
    std::function<std::optional<DragDisplay>(const QScreen&)> display) {
    mainScreen_ = std::move(mainScreen);
    display_ = std::move(display);
}

std::optional<QImage> LiveDragPanel::decodePicture(const std::vector<std::uint8_t>& jpeg) {
    QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()),
                     static_cast<qsizetype>(jpeg.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // size() reads only the header, so the claimed dimensions are checked before any pixel is
    // decoded.
    const QSize size = reader.size();
    // A small file may still claim an enormous picture; such a claim is refused unread.
    if (!size.isValid() || size.isEmpty() ||
        static_cast<qint64>(size.width()) * size.height() > kMaxSourcePixels)
        return std::nullopt;
    // A large picture is decoded already scaled to fit kMaxPixels on its longer side, keeping its
    // aspect ratio.
    if (std::max(size.width(), size.height()) > kMaxPixels)
        reader.setScaledSize(size.scaled(kMaxPixels, kMaxPixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void LiveDragPanel::handle(const DragPreviewEvent& event) {
    static constexpr const char* kKinds[] = {"begin", "move", "release", "end"};
    if (event.pose) {
        qCDebug(lcPreview, "receiver: %s %s %.3f along %.3f", kKinds[int(event.kind)],
                toString(event.pose->edge).data(), event.pose->fraction, event.pose->anchor);
    } else {
        qCDebug(lcPreview, "receiver: %s", kKinds[int(event.kind)]);
    }
    switch (event.kind) {
        case DragPreviewEvent::Kind::begin: {
            if (!event.artwork)
                return;
            auto picture = decodePicture(event.artwork->jpeg);
            if (!picture) {
                qCDebug(lcPreview, "receiver: the card's picture does not decode; not shown");
                return;
            }  // an undrawable preview stays invisible, and so do its later events
            // The previous preview's overlay is hidden without waiting for a release, before the
            // new one takes over.
            overlay_.hide(false);
            currentId_ = event.id;
            lastPose_.reset();
            image_ = CardImage{std::move(*picture), event.artwork->size};
            sourceDisplay_ = event.artwork->display;
            // A pose already past the edge shows the card at once; otherwise an empty overlay
            // waits on the main screen.
            if (event.pose && event.pose->fraction > 0) {
                lastPose_ = event.pose;
                present(*event.pose);
                setState(State::showing);
            } else {
                if (QScreen* screen = mainScreen_())
                    overlay_.showEmpty(*screen);
                setState(State::waiting);
            }
            return;
        }
        case DragPreviewEvent::Kind::move: {
            if (currentId_ != event.id || !image_ || !event.pose)
                return;
            // A new picture forces a redraw even for a repeated pose; one that fails to decode
            // keeps the old picture yet still counts as new.
            const bool newPicture = event.jpeg.has_value();
            if (event.jpeg) {
                if (auto picture = decodePicture(*event.jpeg))
                    image_->image = std::move(*picture);  // keeps the size in points
            }
            if (lastPose_ == event.pose && !newPicture)
                return;
            lastPose_ = event.pose;
            if (event.pose->fraction > 0) {
                present(*event.pose);
                setState(State::showing);
            } else {
                // Back behind the edge: the card is cleared but the picture and id stay, so a
                // later move can show it again.
                overlay_.clearCard();
                setState(State::waiting);
            }
            return;
        }
        case DragPreviewEvent::Kind::release: {
            if (currentId_ != event.id || !image_ || !event.pose)
                return;
            // Without a main screen no release is drawn, but the state still becomes released.
            if (QScreen* screen = mainScreen_())
                overlay_.releaseCard(*event.pose, image_->points, *screen);
            setState(State::released);
            return;
        }
        case DragPreviewEvent::Kind::end:
            // Only the matching end resets, hiding the overlay with waitForRelease set.
            if (currentId_ == event.id)
                reset(true);
            return;
    }
}

void LiveDragPanel::reset(bool waitForRelease) {
    currentId_.reset();
    lastPose_.reset();
    image_.reset();
    sourceDisplay_.reset();
    overlay_.hide(waitForRelease);
    setState(State::idle);
}

void LiveDragPanel::present(const DragPose& pose) {
    QScreen* screen = mainScreen_();
    if (screen == nullptr || !image_) {
        qCDebug(lcPreview, "receiver: nothing to draw on (%s)",
                screen ? "no picture" : "no screen");
        return;
    }
    // The rectangle follows from the pose, the card's size in points, the screen's size, and the
    // sender's and this screen's displays.
    const DragRect rect = incomingCardRect(pose, image_->points, screens::size(*screen),
                                           sourceDisplay_, display_(*screen));
    qCDebug(lcPreview, "receiver: card at %.0f,%.0f %.0fx%.0f on %s", rect.x, rect.y, rect.width,
            rect.height, qUtf8Printable(screen->name()));
    overlay_.showCard(*image_, rect, pose, image_->points, *screen);
}

void LiveDragPanel::setState(State state) {
    // Repeating the current state emits nothing.
    if (state == state_)
        return;
    state_ = state;
    emit stateChanged();
}

}  // namespace zephlora
