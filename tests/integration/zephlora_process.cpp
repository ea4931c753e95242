/*
 * Gives integration tests an isolated zephlora user and helpers to drive its binary as child
 * processes. Home creates a private folder tree under one root, and environment() points HOME, the
 * XDG folders, TMPDIR and the runtime folder into it, so two Homes on one machine keep separate
 * state. run() executes a command to completion under a deadline, and start() leaves it running in
 * the background. startReceiver() combines these by launching `receive`, waiting for its readiness
 * lines and then querying the code through a second command. waitForLine, readLines and stopWith
 * read a running child's output and end it.
 */
#include "integration/zephlora_process.h"

#include <csignal>

namespace zephlora::testing {

// Creates every folder environment() refers to, so a child finds them present; create_directories
// leaves existing folders alone, so reusing a root does not fail.
Home::Home(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "downloads");
    std::filesystem::create_directories(temp());
    // Each user has a runtime directory of their own, where the one receiver keeps its lock.
    std::filesystem::create_directories(runtime());
    // owner_all replaces the whole mode with 0700, so only the owner can read, write or enter the
    // runtime folder.
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
}

QProcessEnvironment Home::environment() const {
    // Starts from the parent's environment so PATH and the rest still reach the child; only the
    // keys below are overridden.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString root = QString::fromStdString(root_.string());
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DOWNLOAD_DIR"), root + QStringLiteral("/downloads"));
    env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime().string()));
    // Fixes the child's locale so its output is UTF-8, matching the fromUtf8 decoding of stdout
    // and stderr.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Never the system's daemon: its advertisements would leave this test's namespace.
    env.insert(QStringLiteral("ZEPHLORA_DNSSD"), QStringLiteral("embedded"));
    return env;
}

Outcome Home::run(const QStringList& arguments, std::chrono::milliseconds timeout) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(ZEPHLORA_BINARY), arguments);
    Outcome outcome;
    // On timeout the child is killed and reaped, and exitCode stays -1 with "timed out" in err and
    // nothing in out.
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished();
        outcome.err = QStringLiteral("timed out");
        return outcome;
    }
    // A crash also yields -1, so callers cannot tell a crash from an exit code of -1.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

std::unique_ptr<QProcess> Home::start(const QStringList& arguments, const QString& program) const {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    // An empty program means the zephlora binary, so other tools can run with the same Home
    // settings.
    process->start(program.isEmpty() ? QStringLiteral(ZEPHLORA_BINARY) : program, arguments);
    process->waitForStarted();
    return process;
}

std::optional<RunningReceiver> startReceiver(const Home& home) {
    RunningReceiver receiver;
    receiver.process = home.start({QStringLiteral("receive")});
    // Waits for the port line first, then the advert line. waitForLine discards every line it
    // passes over, so this order must match the order the receiver prints them.
    const auto ready = waitForLine(*receiver.process, QStringLiteral("Ready on port "));
    if (!ready || !waitForLine(*receiver.process, QStringLiteral("Advertised as ")))
        return std::nullopt;
    // Takes the port from the text after the 14-character prefix, so "Ready on port 40123" becomes
    // 40123.
    receiver.port = ready->mid(QStringLiteral("Ready on port ").size()).toInt();
    // The code comes from a separate `code` run in the same Home, trimmed of its newline.
    receiver.code = home.run({QStringLiteral("code")}).out.trimmed();
    return receiver;
}

std::optional<QString> waitForLine(QProcess& process, const QString& prefix,
                                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Drains buffered lines before testing the deadline or the process state, so a line printed
    // just before exit is still matched. canReadLine needs a full line, so text without a newline
    // waits for later output.
    for (;;) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || process.state() == QProcess::NotRunning)
            return std::nullopt;
        // The result is not checked, because the next pass checks again for lines, time left and
        // process state.
        process.waitForReadyRead(static_cast<int>(left.count()));
    }
}

QStringList readLines(QProcess& process) {
    QStringList lines;
    // Waits at most 100 ms, once. Only complete lines are taken, and a partial line stays buffered
    // for the next call.
    process.waitForReadyRead(100);
    while (process.canReadLine())
        lines << QString::fromUtf8(process.readLine()).trimmed();
    return lines;
}

// If the child has already ended, no signal is sent and its earlier exit is reported. If it does
// not end within the timeout, it is killed and -1 is returned.
int stopWith(QProcess& process, int signal, std::chrono::milliseconds timeout) {
    if (process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(process.processId()), signal);
        if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace zephlora::testing
