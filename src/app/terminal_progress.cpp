/*
 * Shows one transfer's progress on standard output. update stores the latest ProgressState. On a
 * terminal, draw rewrites a single line in place through the static render, which fits label, bar,
 * percentage and speed to the width; elsewhere update prints plain label lines with throttling.
 * redraw repeats the last state, and finish closes the line.
 */
#include "app/terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/cli_support.h"

namespace zephlora::cli {

namespace {

// The default clock gives milliseconds of the monotonic steady clock, so wall-clock changes do not
// bend speed or time left.
std::int64_t steadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Non-spacing marks, enclosing marks and format characters take no column, code points in the
// listed ranges take two, and every other one takes one.
int codePointWidth(char32_t c) {
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
        category == QChar::Other_Format)
        return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) ||
                      (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
                      (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
                      (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1f64f) ||
                      (c >= 0x1f900 && c <= 0x1f9ff) || (c >= 0x20000 && c <= 0x3fffd);
    return wide ? 2 : 1;
}

// The longest start of `text` that fits in `width` columns, with "…" when cut.
QString fitted(const QString& text, int width) {
    if (TerminalProgress::displayWidth(text) <= width)
        return text;
    if (width <= 0)
        return {};
    QString out;
    int used = 0;
    for (const char32_t c : text.toUcs4()) {
        const int w = codePointWidth(c);
        // Keeps one column for the ellipsis: "abcdef" at width 4 keeps "abc" and returns "abc…".
        if (used + w > width - 1)
            break;
        out += QString::fromUcs4(&c, 1);
        used += w;
    }
    return out + QChar(0x2026);
}

}  // namespace

int terminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

TerminalProgress::TerminalProgress(bool terminal, std::function<int()> columns, Clock clock)
    : terminal_(terminal),
      columns_(std::move(columns)),
      clock_(clock ? std::move(clock) : Clock(steadyMilliseconds)) {}

int TerminalProgress::displayWidth(const QString& text) {
    int width = 0;
    for (const char32_t c : text.toUcs4())
        width += codePointWidth(c);
    return width;
}

QString TerminalProgress::formatBytesPerSecond(double bytesPerSecond) {
    const char* units[] = {"B/s", "kB/s", "MB/s", "GB/s"};
    int unit = 0;
    // Divides by 1000 until the value is below 1000 or the unit is GB/s: 1 234 567 gives "1.2
    // MB/s", while bytes are shown whole, as in "950 B/s".
    while (bytesPerSecond >= 1000.0 && unit < 3) {
        bytesPerSecond /= 1000.0;
        ++unit;
    }
    return QString::number(bytesPerSecond, 'f', unit == 0 ? 0 : 1) + QLatin1Char(' ') +
           QLatin1String(units[unit]);
}

QString TerminalProgress::formatDuration(double seconds) {
    // Negative seconds count as 0, and the rest round to whole seconds: 3725 gives "1:02:05" and
    // 65 gives "1:05".
    const auto total = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long secs = total % 60;
    return hours > 0 ? QStringLiteral("%1:%2:%3")
                           .arg(hours)
                           .arg(minutes, 2, 10, QLatin1Char('0'))
                           .arg(secs, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
}

QString TerminalProgress::label(const ProgressState& state) {
    const QString ellipsis(QChar(0x2026));
    switch (state.phase) {
        case ProgressState::Phase::preparing:
            return QStringLiteral("Preparing ") + QString::fromStdString(printable(state.name)) +
                   ellipsis +
                   (state.percent >= 0 ? QStringLiteral(" %1%").arg(state.percent) : QString());
        case ProgressState::Phase::sending:
            return QStringLiteral("Sending to ") + QString::fromStdString(printable(state.target)) +
                   ellipsis +
                   (state.percent >= 0 ? QStringLiteral(" %1%").arg(state.percent) : QString());
        case ProgressState::Phase::saving:
            return QStringLiteral("Saving on ") + QString::fromStdString(printable(state.target)) +
                   ellipsis;
    }
    return {};
}

QString TerminalProgress::render(const ProgressState& state, std::int64_t totalBytes,
                                 double elapsedSeconds, int columns) {
    const int width = std::max(columns - 1, 0);
    // Preparing has a share only while a snapshot is copied.
    if (state.phase == ProgressState::Phase::preparing && state.percent < 0)
        return fitted(label(state), width);
    // Saving counts as complete, and any percent is clamped to 0..100, so -1 while sending shows
    // 0%.
    const int percent =
        std::clamp(state.phase == ProgressState::Phase::saving ? 100 : state.percent, 0, 100);
    // The label is taken without its share because the share is printed on its own, right-aligned
    // in three digits, as in "  7%" after the bar.
    ProgressState head = state;
    head.percent = -1;
    const QString text = label(head);
    const QString number = QStringLiteral(" %1%").arg(percent, 3);
    QString stats;
    // Speed needs more than 0.2 s of sending, some progress and a known size, and the bytes done
    // are estimated from the percentage: 100 MB total at 50% after 10 s gives "5.0 MB/s, 0:10
    // left".
    if (elapsedSeconds > 0.2 && percent > 0 && totalBytes > 0) {
        const double done = static_cast<double>(totalBytes) * percent / 100.0;
        const double speed = done / elapsedSeconds;
        stats = QLatin1Char(' ') + formatBytesPerSecond(speed);
        if (percent < 100 && speed > 0)
            stats += QStringLiteral(", ") +
                     formatDuration((static_cast<double>(totalBytes) - done) / speed) +
                     QStringLiteral(" left");
    }
    constexpr int kMinBar = 10;
    constexpr int kMaxBar = 30;
    const auto bar = [percent](int cells) {
        const int filled = cells * percent / 100;
        return QStringLiteral(" [") + QString(filled, QLatin1Char('#')) +
               QString(cells - filled, QLatin1Char('-')) + QLatin1Char(']');
    };
    const int textWidth = displayWidth(text);
    const int numberWidth = static_cast<int>(number.size());
    // Drop the least useful part first: the speed, then the bar, then the end of the text.
    for (const QString& extra : {stats, QString()}) {
        // The 3 subtracted columns are the bar's " [" and "]". At 80 columns, with a 20-column
        // label, a 5-column number and 20 columns of speed, room is 31 and the bar is capped at 30
        // cells.
        const int room = width - textWidth - numberWidth - displayWidth(extra) - 3;
        if (room >= kMinBar)
            return text + bar(std::min(room, kMaxBar)) + number + extra;
    }
    // With no room for even a 10-cell bar, the label is cut to leave space for the number, then
    // the pair is cut once more in case the number alone is too wide.
    return fitted(fitted(text, width - numberWidth) + number, width);
}

void TerminalProgress::update(const ProgressState& state) {
    const std::int64_t now = clock_();
    // A first state or a change of phase counts as new. sendingSince_ is set by the first sending
    // state only, so speed is measured from that moment on.
    const bool newPhase = !state_ || state_->phase != state.phase;
    if (state.phase == ProgressState::Phase::sending && !sendingSince_)
        sendingSince_ = now;
    state_ = state;
    if (terminal_) {
        draw();
        return;
    }
    // Without a terminal: every phase once, and the sending share at most once a second.
    if (!newPhase && (state.phase == ProgressState::Phase::preparing ||
                      (lastLineAt_ && now - *lastLineAt_ < 1000)))
        return;
    lastLineAt_ = now;
    printLine(label(state));
}

void TerminalProgress::redraw() {
    // Only a line already on screen and not yet finished is drawn again, so before the first
    // update or after finish nothing happens.
    if (terminal_ && state_ && drawing_)
        draw();
}

void TerminalProgress::draw() {
    // -1 before any sending state tells render to leave out speed and time left.
    const double elapsed =
        sendingSince_ ? static_cast<double>(clock_() - *sendingSince_) / 1000.0 : -1.0;
    // Carriage return and ESC [2K move to the line's start and erase it, so a shorter line leaves
    // no remnants of the longer one.
    const QString line = QStringLiteral("\r\033[2K") +
                         render(*state_, totalBytes_, elapsed, columns_ ? columns_() : 80);
    std::fputs(line.toUtf8().constData(), stdout);
    std::fflush(stdout);
    drawing_ = true;
}

void TerminalProgress::finish() {
    if (!drawing_)
        return;
    std::fputc('\n', stdout);
    std::fflush(stdout);
    drawing_ = false;
}

}  // namespace zephlora::cli
