#include "app/terminal_progress.h"

#include <cmath>
#include <cstdio>

#include "app/cli_support.h"

namespace zephlora::cli {

QString TerminalProgress::formatBytesPerSecond(double bytesPerSecond) {
    const char* units[] = {"B/s", "kB/s", "MB/s", "GB/s"};
    int unit = 0;
    while (bytesPerSecond >= 1000.0 && unit < 3) {
        bytesPerSecond /= 1000.0;
        ++unit;
    }
    return QString::number(bytesPerSecond, 'f', unit == 0 ? 0 : 1) + QLatin1Char(' ') +
           QLatin1String(units[unit]);
}

QString TerminalProgress::formatDuration(double seconds) {
    const auto total = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long secs = total % 60;
    QString out = hours > 0
                      ? QStringLiteral("%1:%2:%3")
                            .arg(hours)
                            .arg(minutes, 2, 10, QLatin1Char('0'))
                            .arg(secs, 2, 10, QLatin1Char('0'))
                      : QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
    return out;
}

void TerminalProgress::show(const QString& text, int percent) {
    constexpr int kWidth = 24;
    const int filled = kWidth * percent / 100;
    QString line = QString::fromStdString(printable(text)) + QStringLiteral(" [") +
                   QString(filled, QLatin1Char('#')) + QString(kWidth - filled, QLatin1Char('-')) +
                   QStringLiteral("]");
    const double elapsed = static_cast<double>(clock_.elapsed()) / 1000.0;
    if (elapsed > 0.2 && percent > 0 && totalBytes_ > 0) {
        const double done = static_cast<double>(totalBytes_) * percent / 100.0;
        const double speed = done / elapsed;
        line += QStringLiteral(" ") + formatBytesPerSecond(speed);
        if (percent < 100 && speed > 0) {
            line += QStringLiteral(", ") +
                    formatDuration((static_cast<double>(totalBytes_) - done) / speed) +
                    QStringLiteral(" left");
        }
    }
    // Back to the start of the line and clear it, then the text.
    std::fputs("\r\033[2K", stdout);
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
