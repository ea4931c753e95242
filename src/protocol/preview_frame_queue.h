#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "protocol/drag_preview_frame.h"

namespace zephlora::Transfer {

// The hand-over from a drag to its preview link: one slot that keeps only the newest frame, so a
// slow link always sends the latest pose and never a backlog. Thread-safe.
class PreviewFrameQueue {
public:
    // Replaces an unconsumed frame. Ignored once finished.
    void put(DragPreviewFrame frame);
    // Ends the sequence after the buffered frame has been taken.
    void finish();

    // The buffered frame, else waits for one; nothing when the sequence ended or `stop` was
    // requested (tell the two apart by the token). With a stopped token it only looks.
    std::optional<DragPreviewFrame> next(std::stop_token stop);

private:
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::optional<DragPreviewFrame> slot_;
    bool finished_ = false;
};

}  // namespace zephlora::Transfer
