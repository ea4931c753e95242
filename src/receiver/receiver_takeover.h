#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>

#include "receiver/receiver_lock.h"

namespace zephlora {

class Receiver;

// The tray application's share of the one-receiver rule: while another process of this user
// receives, the Receiver stands by (it shows the same Shelf, which follows the other's
// arrivals) and says why; once the other ends, this one takes over and listens.
class ReceiverTakeover : public QObject {
    Q_OBJECT
public:
    explicit ReceiverTakeover(Receiver* receiver,
                              std::filesystem::path lockPath = ReceiverLock::defaultPath(),
                              std::chrono::milliseconds retry = std::chrono::seconds(1),
                              QObject* parent = nullptr);

    // Starts the Receiver now when the lock is free, else stands by and keeps trying.
    void begin();
    bool receiving() const { return lock_.held(); }
    const ReceiverLock& lock() const { return lock_; }

    // "zephlora is already receiving on this computer (process N)"
    static QString alreadyReceiving(const ReceiverLock& lock);

private:
    void tryTakeOver();

    Receiver* receiver_;
    ReceiverLock lock_;
    QTimer retry_;
};

}  // namespace zephlora
