#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStandardPaths>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch.h"

namespace zephlora::test_support {

// A dbus-daemon of the test's own, made this process's session bus, so that stand-in desktop
// services never meet the user's real ones. Start it before anything in the process uses its
// session bus: Qt keeps the first one it connects to.
class PrivateSessionBus {
public:
    PrivateSessionBus() : dir_("zephlora-bus") {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            failure_ = "dbus-daemon is missing (Debian package dbus-daemon)";
            return;
        }
        address_ = "unix:path=" + (dir_.path() / "bus").string();
        const std::filesystem::path config = dir_.path() / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>" << address_
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>";
        // posix_spawn rather than QProcess: Qt starts its child in the parent's memory (a vfork),
        // where the child's calls into ThreadSanitizer's interceptors leave the parent's thread
        // state behind, after which the sanitizer misses that thread's locks.
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            failure_ = "no pipe for dbus-daemon";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string program = daemon.toStdString();
        const std::string configArgument = "--config-file=" + config.string();
        std::string noFork = "--nofork", printAddress = "--print-address=1";
        char* argv[] = {const_cast<char*>(program.c_str()), noFork.data(), printAddress.data(),
                        const_cast<char*>(configArgument.c_str()), nullptr};
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(out[0]);
            failure_ = "dbus-daemon did not start";
            return;
        }
        // Ready once it prints its address.
        pollfd ready{out[0], POLLIN, 0};
        char byte = 0;
        const bool printed = ::poll(&ready, 1, 5000) == 1 && ::read(out[0], &byte, 1) == 1;
        ::close(out[0]);
        if (!printed) {
            failure_ = "dbus-daemon did not start";
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address_));
    }
    ~PrivateSessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty once the bus runs; else why it does not.
    const std::string& failure() const { return failure_; }
    QString address() const { return QString::fromStdString(address_); }

    // Whether this process's session bus is this one: a process that already used another
    // bus (several tests in one run) keeps talking to that.
    bool isSessionBus() const {
        const QString name = QStringLiteral("zephlora-bus-probe");
        bool same = false;
        {
            const QDBusConnection probe = QDBusConnection::connectToBus(address(), name);
            const QDBusConnection session = QDBusConnection::sessionBus();
            same = probe.isConnected() && session.isConnected() &&
                   session.interface()->isServiceRegistered(probe.baseService()).value();
        }
        QDBusConnection::disconnectFromBus(name);
        return same;
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
    std::string failure_;
};

}  // namespace zephlora::test_support
