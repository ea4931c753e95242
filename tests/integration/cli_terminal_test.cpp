// `send` on a real terminal: a pseudo-terminal of a given width, resized while the bar is shown.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRegularExpression>

#include <csignal>
#include <fstream>

#include "integration/zephlora_process.h"
#include "support/scratch.h"

namespace zephlora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process on the other side of a pseudo-terminal.
class Terminal {
public:
    // Builds the argument and environment strings before forking, so that the child only takes
    // pointers into vectors the parent has already filled before it calls execve. The
    // pseudo-terminal opens at 24 rows by `columns`, so the child sees that width from its very
    // first output.
    Terminal(const Home& home, const QStringList& arguments, int columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        std::vector<std::string> args{ZEPHLORA_BINARY};
        for (const QString& argument : arguments)
            args.push_back(argument.toStdString());
        std::vector<std::string> env;
        for (const QString& entry : home.environment().toStringList())
            env.push_back(entry.toStdString());
        // forkpty returns 0 in the child, whose standard streams are the slave side of the
        // terminal. In the parent it returns the child's pid and keeps master_ for reading and
        // resizing.
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        // In the child, execve replaces the process image, so the following _exit(127) runs only
        // when execve fails; wait() then reports 127.
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            // execve needs both the argument array and the environment array ended by a null
            // pointer.
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (auto& e : env)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    // A child that wait() has not reaped is killed and reaped here, so a test that stops early
    // leaves no process behind.
    ~Terminal() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }

    // Keeps the 24 rows set at the start and changes only the column count.
    void resize(int columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        ::ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH to the child
    }

    // Reads until `done` holds for what was read since `from`, or the time is up.
    bool readUntil(const std::function<bool(const QString&)>& done, qsizetype from = 0,
                   std::chrono::milliseconds timeout = 20s) {
        // The deadline is fixed once, so each poll waits only for the time still left. A poll that
        // times out or is interrupted goes round the loop again and ends at the deadline check.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(output().mid(from))) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            // Once the child's side is closed, read on the master returns 0 or fails (EIO on
            // Linux). What was gathered up to then gets one last check.
            if (n <= 0)
                return done(output().mid(from));  // the child ended
            // Raw bytes are kept rather than decoded per chunk, so a UTF-8 sequence split across
            // two reads is still decoded whole by output().
            bytes_.append(buffer, n);
        }
        return true;
    }
    QString output() const { return QString::fromUtf8(bytes_); }
    int wait() {
        // A predicate that never holds drains the terminal until the child closes it or 30 s pass.
        // A child writing a lot then cannot block on a full terminal buffer while waitpid waits
        // for it.
        readUntil([](const QString&) { return false; }, 0, 30s);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        // A child ended by a signal reads as -1, never as an exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    QByteArray bytes_;
    bool exited_ = false;
};

// A carriage return followed by erase-entire-line: the prefix every drawing of the bar begins
// with.
const QString kRedraw = QStringLiteral("\r\033[2K");

// Every drawing of the bar in `text`, without the terminal's own line ends.
QStringList drawings(const QString& text) {
    QStringList out;
    const QStringList parts = text.split(kRedraw);
    // Text before the first kRedraw is not a drawing, so index 0 is skipped. For "Hi\r\033[2K[##]
    // 5%\r\033[2K[###] 9%\r\nDone" the result is "[##] 5%" and "[###] 9%". The second is cut at
    // the \r\n the terminal made of the child's newline.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QString part = parts[i];
        const qsizetype end = part.indexOf(QStringLiteral("\r\n"));
        out << (end < 0 ? part : part.left(end));
    }
    return out;
}

class CliTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        receiving_.emplace(root_ / "receiving");
        sending_.emplace(root_ / "sending");
        receiver_ = startReceiver(*receiving_);
        ASSERT_TRUE(receiver_);
        ASSERT_EQ(sending_->run({"pair", "computer", "Studio", receiver_->code}).exitCode, 0);
        // The name alone is 47 characters, so a bar showing it in full could fit neither 30 nor 50
        // columns.
        file_ = root_ / "a-rather-long-name-for-a-holiday-video-file.bin";
        std::ofstream out(file_, std::ios::binary);
        out << std::string(64 << 20, 'v');
    }
    // SIGCONT comes first because a stopped receiver does not act on SIGTERM until it is
    // continued. Without it, a test that fails while the receiver is frozen would leave stopWith
    // waiting.
    void TearDown() override {
        ::kill(static_cast<pid_t>(receiver_->process->processId()), SIGCONT);
        stopWith(*receiver_->process, SIGTERM);
    }
    // SIGSTOP stops the receiving process, so it reads nothing and the sender's progress stays
    // where it is.
    void freezeReceiver(bool frozen) {
        ::kill(static_cast<pid_t>(receiver_->process->processId()), frozen ? SIGSTOP : SIGCONT);
    }
    QStringList sendArguments() const {
        return {"send", QString::fromStdString(file_.string()), "--address", receiver_->address()};
    }

    // Declared first, removed last: after every process that works in it has stopped.
    const test_support::TempDir scratch_{"zephlora-tty"};
    const fs::path root_ = scratch_.path();
    fs::path file_;
    std::optional<Home> receiving_;
    std::optional<Home> sending_;
    std::optional<RunningReceiver> receiver_;
};

TEST_F(CliTerminal, TheBarNeverWrapsAt30And50And200Columns) {
    for (const int columns : {30, 50, 200}) {
        // A receiver that stops reading holds the bar on the screen for a while.
        freezeReceiver(true);
        Terminal terminal(*sending_, sendArguments(), columns);
        // The first '%' shows the bar is on screen while the receiver is frozen; only then is the
        // receiver let go.
        ASSERT_TRUE(terminal.readUntil([](const QString& text) {
            return text.contains(QLatin1Char('%'));
        })) << terminal.output().toStdString();
        freezeReceiver(false);
        EXPECT_EQ(terminal.wait(), 0) << columns;
        const QString text = terminal.output();
        EXPECT_TRUE(text.contains(QStringLiteral("Received ") +
                                  QString::fromStdString(file_.filename().string()) +
                                  QStringLiteral(" on Studio.")))
            << text.toStdString();
        const QStringList drawn = drawings(text);
        EXPECT_GE(drawn.size(), 2);
        for (const QString& drawing : drawn) {
            // One column is kept free: at 30 columns a drawing may have 29 characters at most.
            EXPECT_LE(drawing.size(), columns - 1) << columns << ": " << drawing.toStdString();
            EXPECT_FALSE(drawing.contains(QLatin1Char('\n')));
        }
    }
}

TEST_F(CliTerminal, ResizingRedrawsTheBarAtTheNewWidth) {
    freezeReceiver(true);
    // Starts wide, so every later resize is a real change of width.
    Terminal terminal(*sending_, sendArguments(), 200);
    // The snapshot's copy draws a bar of its own first; the sending one is what stands still.
    ASSERT_TRUE(terminal.readUntil([](const QString& text) {
        const QStringList drawn = drawings(text);
        return !drawn.isEmpty() && drawn.last().startsWith(QStringLiteral("Sending to")) &&
               drawn.last().contains(QLatin1Char('%'));
    })) << terminal.output().toStdString();
    // The widths go narrower and then wider: 200 to 30, 30 to 50, 50 to 120.
    for (const int columns : {30, 50, 120}) {
        // Only output after this point counts, so drawings from earlier widths cannot satisfy the
        // checks.
        const qsizetype before = terminal.output().size();
        terminal.resize(columns);
        // Nothing moves while the receiver is frozen: only the resize can draw again.
        ASSERT_TRUE(terminal.readUntil(
            [](const QString& text) { return text.contains(QStringLiteral("\r\033[2K")); }, before))
            << columns;
        const QStringList drawn = drawings(terminal.output().mid(before));
        ASSERT_FALSE(drawn.isEmpty());
        EXPECT_LE(drawn.last().size(), columns - 1) << drawn.last().toStdString();
        // Only at 50 columns and wider must the bar's '[' fit. At 30 the drawing may drop it but
        // must still show the percentage.
        if (columns >= 50) {
            EXPECT_TRUE(drawn.last().contains(QLatin1Char('['))) << "room for the bar";
        }
        EXPECT_TRUE(drawn.last().contains(QLatin1Char('%'))) << drawn.last().toStdString();
    }
    freezeReceiver(false);
    EXPECT_EQ(terminal.wait(), 0);
}

}  // namespace
}  // namespace zephlora::testing
