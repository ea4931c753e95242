/*
 * Hands drag frames from one thread to another through a single mutex-guarded slot: put overwrites
 * it, finish marks the end, and next waits for either, emptying the slot as it returns a frame.
 */
#include "protocol/preview_frame_queue.h"

namespace zephlora::Transfer {

void PreviewFrameQueue::put(DragPreviewFrame frame) {
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        slot_ = std::move(frame);
    }
    ready_.notify_one();
}

void PreviewFrameQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    ready_.notify_all();
}

std::optional<DragPreviewFrame> PreviewFrameQueue::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [this] { return slot_.has_value() || finished_; });
    if (!slot_)
        return std::nullopt;
    return std::exchange(slot_, std::nullopt);
}

}  // namespace zephlora::Transfer
