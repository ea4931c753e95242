/*
 * Tests TerminalProgress, which turns a ProgressState of phase, percent, file name and receiver
 * name into one status line. render is a pure function of the state, the total bytes, the elapsed
 * seconds and the column count. displayWidth and label are static helpers checked on their own. A
 * progress object takes a terminal flag plus injected column and clock functions, so the tests
 * choose the width and the time. On a terminal it redraws a single line in place; otherwise it
 * prints whole lines, and StdoutCapture collects what reaches standard output.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <unistd.h>
#include <cstdio>

#include "app/cli_support.h"
#include "app/terminal_progress.h"

namespace zephlora::cli {
namespace {

using Phase = ProgressState::Phase;

// Every mix of width, name, phase, percent (including the unknown -1) and elapsed time (including
// a negative one) must leave the last column free and the line on one row. At one column the line
// must be empty.
TEST(TerminalProgress, LinesNeverReachTheLastColumn) {
    const QString names[] = {
        QStringLiteral("a.bin"),
        QStringLiteral("A very long name of a holiday video that goes on and on and on.mov"),
        QString::fromUtf8("\xe5\x86\xac\xe4\xbc\x91\xe3\x81\xbf\xe3\x81\xae\xe5\x86\x99\xe7\x9c"
                          "\x9f\xe3\x81\xa8\xe5\x8b\x95\xe7\x94\xbb\xe3\x81\xae\xe3\x83\x95\xe3"
                          "\x82\xa9\xe3\x83\xab\xe3\x83\x80.zip"),  // wide characters
        QStringLiteral("tab\there\nand a line break"),
    };
    for (const int columns : {1, 10, 20, 30, 50, 80, 200}) {
        for (const QString& name : names) {
            for (const Phase phase : {Phase::preparing, Phase::sending, Phase::saving}) {
                for (const int percent : {-1, 0, 37, 100}) {
                    const ProgressState state{phase, percent, name, name};
                    for (const double elapsed : {-1.0, 0.1, 3.0, 4000.0}) {
                        const QString line =
                            TerminalProgress::render(state, 2LL << 30, elapsed, columns);
                        EXPECT_LE(TerminalProgress::displayWidth(line), std::max(columns - 1, 0))
                            << columns << " " << line.toStdString();
                        EXPECT_FALSE(line.contains(QLatin1Char('\n'))) << line.toStdString();
                        EXPECT_FALSE(line.contains(QLatin1Char('\t'))) << line.toStdString();
                    }
                }
            }
        }
    }
}

TEST(TerminalProgress, WideTerminalShowsEverything) {
    const ProgressState state{Phase::sending, 37, QStringLiteral("clip.mov"),
                              QStringLiteral("Studio")};
    // 37% of 1'000'000'000 bytes is 370 MB after 3.7 s, so 100.0 MB/s. The 630 MB still to send
    // then take 6.3 s, shown as 0:06.
    const QString line = TerminalProgress::render(state, 1'000'000'000, 3.7, 200);
    EXPECT_TRUE(line.startsWith(QStringLiteral("Sending to Studio\u2026 ["))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("]  37% 100.0 MB/s, 0:06 left")))
        << line.toStdString();
    // Narrow: the speed goes first, the percentage stays.
    const QString narrow = TerminalProgress::render(state, 1'000'000'000, 3.7, 40);
    EXPECT_TRUE(narrow.endsWith(QStringLiteral(" 37%"))) << narrow.toStdString();
    EXPECT_FALSE(narrow.contains(QStringLiteral("MB/s")));
}

TEST(TerminalProgress, DisplayWidthCountsColumns) {
    EXPECT_EQ(TerminalProgress::displayWidth(QStringLiteral("abc")), 3);
    EXPECT_EQ(TerminalProgress::displayWidth(QString::fromUtf8("\xe5\x86\xac\xe4\xbc\x91")), 4);
    EXPECT_EQ(TerminalProgress::displayWidth(QString::fromUtf8("e\xcc\x81")), 1);  // e + acute
    EXPECT_EQ(TerminalProgress::displayWidth(QString::fromUtf8("\xf0\x9f\x8e\xac")), 2);  // 🎬
}

// Captures what the progress prints on standard output while it runs.
class StdoutCapture {
public:
    // stdout is flushed first so that earlier buffered text is not captured. A duplicate of the
    // real descriptor is kept, and descriptor 1 is then pointed at a temporary file.
    StdoutCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    // Restoring first flushes the last output into the file; the file is then read back from its
    // start.
    QString text() {
        restore();
        std::rewind(file_);
        QByteArray bytes;
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file_))
            bytes.append(buffer, static_cast<qsizetype>(n));
        return QString::fromUtf8(bytes);
    }

private:
    // saved_ is -1 once restored, so the destructor after text() does nothing and the descriptor
    // is closed once.
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// now is the injected clock. The expected output has one first line per phase. While sending it
// adds lines with a percentage only at 40% and 80%, which are 1000 and 2000 ms after sending
// began. The 60% preparing update at 1500 ms adds no line.
TEST(TerminalProgress, WithoutATerminalAtMostOneLineASecondBetweenPhases) {
    std::int64_t now = 0;
    StdoutCapture capture;
    TerminalProgress progress(
        false, [] { return 80; }, [&now] { return now; });
    const auto at = [&](std::int64_t ms, Phase phase, int percent) {
        now = ms;
        progress.update({phase, percent, QStringLiteral("a.bin"), QStringLiteral("Studio")});
    };
    at(0, Phase::preparing, -1);
    at(1500, Phase::preparing, 60);  // the snapshot's copy: its first line said it all
    at(1510, Phase::sending, -1);
    for (int percent = 1; percent <= 99; ++percent)
        at(1510 + percent * 25, Phase::sending, percent);  // 99 updates in 2.5 s
    at(4100, Phase::saving, 100);
    progress.finish();
    const QStringList lines = capture.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{"Preparing a.bin\u2026", "Sending to Studio\u2026",
                                  "Sending to Studio\u2026 40%", "Sending to Studio\u2026 80%",
                                  "Saving on Studio\u2026"}));
}

// Each draw begins with a carriage return and the erase-line sequence ESC[2K, so splitting on it
// gives the draws. The draw at 80 columns is wider than 30, the redraw after the width drops fits
// in 29, and finish ends with a line break.
TEST(TerminalProgress, OnATerminalRedrawsInPlace) {
    StdoutCapture capture;
    int columns = 80;
    TerminalProgress progress(
        true, [&columns] { return columns; }, [] { return 0; });
    progress.update({Phase::sending, 50, QStringLiteral("a.bin"), QStringLiteral("Studio")});
    columns = 30;
    progress.redraw();
    progress.finish();
    const QString text = capture.text();
    const QStringList draws = text.split(QStringLiteral("\r\033[2K"), Qt::SkipEmptyParts);
    ASSERT_EQ(draws.size(), 2) << text.toStdString();
    EXPECT_GT(TerminalProgress::displayWidth(draws[0]), 30);
    // trimmed() removes the line break that finish appended to the last draw.
    EXPECT_LE(TerminalProgress::displayWidth(draws[1].trimmed()), 29);
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
}

// The bar is written straight to the terminal, so the names in it are escaped like any line.
TEST(TerminalProgress, LabelShowsControlAndBidiCharactersEscaped) {
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QStringLiteral("plain name.txt"), QStringLiteral("plain name.txt")},
        {QStringLiteral("a\tb\nc\rd"), QStringLiteral("a\\x09b\\x0Ac\\x0Dd")},
        {QStringLiteral("esc\x1b[31mred"), QStringLiteral("esc\\x1B[31mred")},
        {QString(QChar(0x9b)), QStringLiteral("\\u009B")},  // C1 control sequence introducer
        {QStringLiteral("evil\u202Etxt.exe"), QStringLiteral("evil\\u202Etxt.exe")},
        {QString::fromUtf8("caf\xc3\xa9 \xe5\x86\xac"),
         QString::fromUtf8("caf\xc3\xa9 \xe5\x86\xac")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalProgress::label({Phase::preparing, -1, c.text, {}}),
                  QStringLiteral("Preparing ") + c.shown + QChar(0x2026))
            << c.text.toStdString();
        EXPECT_EQ(TerminalProgress::label({Phase::saving, 100, {}, c.text}),
                  QStringLiteral("Saving on ") + c.shown + QChar(0x2026))
            << c.text.toStdString();
    }
}

}  // namespace
}  // namespace zephlora::cli
