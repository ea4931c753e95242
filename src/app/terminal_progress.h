#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdint>

namespace zephlora::cli {

// Draws one line in place on a terminal: the controller's text, a bar, the speed and the time
// left, estimated from the share of `totalBytes` done so far (neither when it is 0).
class TerminalProgress {
public:
    explicit TerminalProgress(std::int64_t totalBytes) : totalBytes_(totalBytes) {}

    void start() { clock_.start(); }
    void show(const QString& text, int percent);
    // Ends the line in progress, if any, so that the next output starts on a fresh line.
    void finish();

    static QString formatBytesPerSecond(double bytesPerSecond);
    static QString formatDuration(double seconds);

private:
    std::int64_t totalBytes_;
    QElapsedTimer clock_;
    bool drawing_ = false;
};

}  // namespace zephlora::cli
