#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace zephlora::cli {

// Where a transfer is, as the controllers publish it.
struct ProgressState {
    enum class Phase { preparing, sending, saving };
    Phase phase = Phase::preparing;
    int percent = -1;  // -1: not known yet
    QString name;      // the item
    QString target;    // the peer
};

// Progress of one transfer on standard output. On a terminal one line is drawn in place and
// fitted to the width `columns()` returns at each draw; otherwise a line is printed per phase
// and at most one per second while sending.
class TerminalProgress {
public:
    using Clock = std::function<std::int64_t()>;  // milliseconds, monotonic
    TerminalProgress(bool terminal, std::function<int()> columns, Clock clock = {});

    // Bytes of the whole item, for speed and time left.
    void setTotalBytes(std::int64_t bytes) { totalBytes_ = bytes; }
    void update(const ProgressState& state);
    // Draws the last state again, for a terminal that changed its width.
    void redraw();
    // Ends the line in progress, if any, so that the next output starts on a fresh line.
    void finish();

    // One line for a terminal `columns` wide, never reaching the last column (a character there
    // makes some terminals wrap). `elapsedSeconds` < 0 leaves out speed and time left.
    static QString render(const ProgressState& state, std::int64_t totalBytes,
                          double elapsedSeconds, int columns);
    // The plain text of a state: "Sending to Studio… 37%".
    static QString label(const ProgressState& state);
    // Columns that `text` takes on a terminal: wide East Asian characters 2, marks 0.
    static int displayWidth(const QString& text);
    static QString formatBytesPerSecond(double bytesPerSecond);
    static QString formatDuration(double seconds);

private:
    void draw();

    bool terminal_;
    std::function<int()> columns_;
    Clock clock_;
    std::int64_t totalBytes_ = 0;
    std::optional<ProgressState> state_;
    std::optional<std::int64_t> sendingSince_;
    std::optional<std::int64_t> lastLineAt_;
    bool drawing_ = false;
};

// The width of the terminal on standard output; 80 when it cannot be asked.
int terminalColumns();

}  // namespace zephlora::cli
