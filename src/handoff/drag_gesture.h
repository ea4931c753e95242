#pragma once

#include <functional>
#include <optional>

#include "handoff/drag_geometry.h"

namespace zephlora {

// A pointer position in global, top-down desktop coordinates.
struct DragPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const DragPoint&, const DragPoint&) = default;
};

// Whether a pointer that moved by (dx, dy) since the press has gone far enough to be a drag
// rather than a click.
bool reachesDragStart(double dx, double dy);

// The projection for a card dragged by (dx, dy): the edge already being crossed keeps it while
// some of the card is still across; otherwise the dominant direction of movement chooses.
DragProjection chooseProjection(std::optional<SendEdge> activeEdge, const DragRect& card, double dx,
                                double dy, const DragRect& screen);

// The send card's pointer gesture, from press to release: a click does nothing, a movement of
// a few points starts a drag (when the controller allows one), and the release tells where the
// card was let go. Pure: the caller converts positions and carries out what it says.
class DragGesture {
public:
    static constexpr double kStartDistance = 4;

    // How a drag ended: over an edge (send towards it) or anywhere else (nothing to send).
    struct Release {
        std::optional<SendEdge> edge;
        DragPose pose;
        friend bool operator==(const Release&, const Release&) = default;
    };

    // Starts tracking: `card` in the screen's own top-down coordinates, `pointer` global, and the
    // size of the screen the whole drag is projected on.
    void press(const DragRect& card, DragPoint pointer, DragSize screen);
    // A movement while the button is held. Until the drag has started, `begin` is asked once the
    // pointer is far enough; it refuses, and a later movement asks again. Returns where to show
    // the card, or nothing when the movement is ignored.
    std::optional<DragProjection> move(DragPoint pointer, const std::function<bool()>& begin);
    // The button went up: a started drag's release, nothing for a click. Idle afterwards.
    std::optional<Release> release(DragPoint pointer);
    // Back to idle without a release (Escape, a lost grab).
    void reset();

    bool isTracking() const { return tracking_.has_value(); }
    bool hasStarted() const { return started_; }
    std::optional<SendEdge> activeEdge() const { return activeEdge_; }

private:
    struct Tracking {
        DragRect card;
        DragPoint pointer;
        DragRect screen;
    };

    DragProjection projectAt(DragPoint pointer) const;

    std::optional<Tracking> tracking_;
    bool started_ = false;
    std::optional<SendEdge> activeEdge_;
};

}  // namespace zephlora
