#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zephlora {

// The player a send window shows a video item in, as its controller drives it. A display
// provides it (the controller keeps one for every video item it holds); the command line has
// none and sends a video with the position it is given.
class ItemPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Makes what plays the video, unless made already. It stalls the main thread for tens of
    // milliseconds, so the controller asks for it when its window is made.
    virtual void ready() = 0;
    // Shows `file`, paused at its start.
    virtual void load(const std::filesystem::path& file) = 0;
    // Stops and lets go of the file, which is about to be removed.
    virtual void unload() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    // Milliseconds from the start; none while the position is unknown.
    virtual std::optional<std::int64_t> position() const = 0;
};

}  // namespace zephlora
