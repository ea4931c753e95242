#pragma once

#include "protocol/drag_preview_event.h"

namespace zephlora {

// What the Receiver asks of the panel that shows a peer's live drag on this screen.
class LiveDragPresenter {
public:
    virtual ~LiveDragPresenter() = default;
    // One event of a live preview, in the order the peer sent them.
    virtual void handle(const DragPreviewEvent& event) = 0;
    // Forgets the current preview and takes the card off the screen; with `waitForRelease` a
    // release still playing finishes first.
    virtual void reset(bool waitForRelease) = 0;
};

}  // namespace zephlora
