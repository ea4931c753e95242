/*
 * Follows one pointer gesture from press through moves to release, and decides when a press
 * becomes a drag and which screen edge the card is projected towards. `press` stores the card, the
 * press point and the screen rectangle. `move` measures each offset from that press point, starts
 * the drag once the pointer has travelled `kStartDistance` and `begin` agrees, and then remembers
 * the edge while part of the card is across it. `release` turns the last projection into a
 * `Release` and returns to idle, so moves and releases without a press give nothing.
 */
#include "handoff/drag_gesture.h"

#include <cmath>

namespace zephlora {

bool reachesDragStart(double dx, double dy) {
    // Straight-line distance: an offset of (3, 3) is about 4.24 and starts a drag, while (2, 3) is
    // about 3.61 and stays a click.
    return std::hypot(dx, dy) >= DragGesture::kStartDistance;
}

DragProjection chooseProjection(std::optional<SendEdge> activeEdge, const DragRect& card, double dx,
                                double dy, const DragRect& screen) {
    // The edge being crossed is kept while any of the card is past it, so a change of direction in
    // the middle of a crossing does not switch edges.
    if (activeEdge) {
        DragProjection kept = project(*activeEdge, card, dx, dy, screen);
        if (kept.pose.fraction > 0)
            return kept;
    }
    SendEdge edge;
    // Ties go to the horizontal edges: (5, -5) picks right. A negative dy picks top because the
    // coordinates are top-down.
    if (std::abs(dx) >= std::abs(dy))
        edge = dx >= 0 ? SendEdge::right : SendEdge::left;
    else
        edge = dy < 0 ? SendEdge::top : SendEdge::bottom;
    return project(edge, card, dx, dy, screen);
}

void DragGesture::press(const DragRect& card, DragPoint pointer, DragSize screen) {
    tracking_ = Tracking{card, pointer, {0, 0, screen.width, screen.height}};
    started_ = false;
    activeEdge_.reset();
}

// Needs `tracking_` to be set; `move` and `release` check it before calling here.
DragProjection DragGesture::projectAt(DragPoint pointer) const {
    const double dx = pointer.x - tracking_->pointer.x;
    const double dy = pointer.y - tracking_->pointer.y;
    return chooseProjection(activeEdge_, tracking_->card, dx, dy, tracking_->screen);
}

std::optional<DragProjection> DragGesture::move(DragPoint pointer,
                                                const std::function<bool()>& begin) {
    if (!tracking_)
        return std::nullopt;
    if (!started_) {
        const double dx = pointer.x - tracking_->pointer.x;
        const double dy = pointer.y - tracking_->pointer.y;
        // `begin` is asked only once the distance is reached. A refusal leaves `started_` false,
        // so the next movement asks again.
        if (!reachesDragStart(dx, dy) || !begin())
            return std::nullopt;
        started_ = true;
    }
    DragProjection projection = projectAt(pointer);
    // Cleared once nothing is across, so the next move chooses by direction again.
    activeEdge_ = projection.pose.fraction > 0 ? std::optional(projection.pose.edge) : std::nullopt;
    return projection;
}

std::optional<DragGesture::Release> DragGesture::release(DragPoint pointer) {
    std::optional<Release> result;
    if (started_ && tracking_) {
        const DragProjection projection = projectAt(pointer);
        const bool across = projection.pose.fraction > 0;
        result =
            Release{across ? std::optional(projection.pose.edge) : std::nullopt, projection.pose};
    }
    // Runs for a click too, so every release ends in idle.
    reset();
    return result;
}

void DragGesture::reset() {
    tracking_.reset();
    started_ = false;
    activeEdge_.reset();
}

}  // namespace zephlora
