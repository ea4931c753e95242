#pragma once

#include <QString>

#include <optional>

#include "protocol/messages.h"

namespace zephlora {

// What the Receiver asks of the window that plays received videos.
class VideoPresenter {
public:
    virtual ~VideoPresenter() = default;
    // Shows the video and plays it from `position` (paused there unless it was playing; from
    // the start without one).
    virtual void play(const QString& path, const std::optional<PlaybackPosition>& position) = 0;
    virtual bool isShowing(const QString& path) const = 0;
    // The file moved: a window showing it follows it.
    virtual void relocate(const QString& from, const QString& to) = 0;
    virtual void close(const QString& path) = 0;
};

}  // namespace zephlora
