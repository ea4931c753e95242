#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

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
        daemon_.start(daemon,
                      {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--config-file=") + QString::fromStdString(config.string())});
        if (!daemon_.waitForReadyRead(5000)) {
            failure_ = "dbus-daemon did not start";
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address_));
    }
    ~PrivateSessionBus() {
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            daemon_.waitForFinished(3000);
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
    QProcess daemon_;
    std::string address_;
    std::string failure_;
};

}  // namespace zephlora::test_support
