#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace zephlora::testing {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// One user's zephlora: its own data and settings folders, so that two of them on one machine
// are two separate computers.
class Home {
public:
    explicit Home(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataFolder() const { return root_ / "data" / "ZEPHLYN"; }
    std::filesystem::path shelf() const { return dataFolder() / "Shelf"; }
    std::filesystem::path temp() const { return root_ / "tmp"; }
    std::filesystem::path runtime() const { return root_ / "run"; }
    QProcessEnvironment environment() const;

    // Runs a command to its end (bounded).
    Outcome run(const QStringList& arguments,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // Starts a command in the background: zephlora, or another program in the same environment.
    std::unique_ptr<QProcess> start(const QStringList& arguments,
                                    const QString& program = {}) const;

private:
    std::filesystem::path root_;
};

// A running `zephlora receive` of a Home: its port (from "Ready on port N") and its code.
struct RunningReceiver {
    std::unique_ptr<QProcess> process;
    int port = 0;
    QString code;
    QString address() const { return QStringLiteral("127.0.0.1:") + QString::number(port); }
};
// Starts the receiver and waits until it listens and advertises; nullopt if it does not.
std::optional<RunningReceiver> startReceiver(const Home& home);

// Waits until the process prints a line starting with `prefix`; returns the line.
std::optional<QString> waitForLine(QProcess& process, const QString& prefix,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Everything the process printed on stdout since the last call, as lines.
QStringList readLines(QProcess& process);

// Sends a signal and waits for the process to end; returns its exit code (-1 if it crashed).
int stopWith(QProcess& process, int signal,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace zephlora::testing
