/*
 * Replaces the stream's transmitter with a recorder. Each time the stream starts a transmission,
 * the callback counts the start and keeps the artwork, then drains the frame queue into frames_
 * and counts the end. Every accessor copies or counts under the same mutex the callback takes, so
 * a test can read a consistent snapshot while a transmission may still be draining.
 */
#pragma once

#include <mutex>
#include <vector>

#include "handoff/drag_preview_stream.h"

namespace zephlora::test_support {

// Stands in for the preview link of a stream: takes the frames as a link would, newest first,
// and keeps them for the test to read.
class RecordedPreview {
public:
    explicit RecordedPreview(DragPreviewStream& stream) {
        stream.setTransmitter([this](const DragArtwork& artwork, const Uuid&,
                                     const std::shared_ptr<Transfer::PreviewFrameQueue>& frames,
                                     const tcp::Endpoint&, const ReceiverPairing&,
                                     std::shared_ptr<Transfer::PreviewLink>, std::stop_token stop) {
            {
                std::lock_guard lock(mutex_);
                ++started_;
                artworks_.push_back(artwork);
            }
            // The loop ends once next yields no frame; only then is ended_ raised, so ended()
            // stays below started() while any transmission is still taking frames.
            while (std::optional<DragPreviewFrame> frame = frames->next(stop)) {
                std::lock_guard lock(mutex_);
                frames_.push_back(std::move(*frame));
            }
            std::lock_guard lock(mutex_);
            ++ended_;
        });
    }

    std::vector<DragPreviewFrame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<DragArtwork> artworks() const {
        std::lock_guard lock(mutex_);
        return artworks_;
    }
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // A frame with no released value counts as not released; only frames whose flag is present and
    // true are counted.
    int releasedFrames() const {
        std::lock_guard lock(mutex_);
        int count = 0;
        for (const DragPreviewFrame& frame : frames_)
            count += frame.released.value_or(false) ? 1 : 0;
        return count;
    }

private:
    mutable std::mutex mutex_;
    std::vector<DragPreviewFrame> frames_;
    std::vector<DragArtwork> artworks_;
    int started_ = 0;
    int ended_ = 0;
};

}  // namespace zephlora::test_support
