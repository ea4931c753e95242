/*
 * Drives the Receiver from the lock. begin makes one attempt. A failed attempt puts the Receiver
 * on standby, with the holder's process id in the text, and starts the retry timer, which repeats
 * the same attempt. A successful one stops the timer and resumes the Receiver.
 */
#include "receiver/receiver_takeover.h"

#include <exception>

#include "receiver/receiver.h"

namespace zephlora {

ReceiverTakeover::ReceiverTakeover(Receiver* receiver, std::filesystem::path lockPath,
                                   std::chrono::milliseconds retry, QObject* parent)
    : QObject(parent), receiver_(receiver), lock_(std::move(lockPath)) {
    retry_.setInterval(retry);
    connect(&retry_, &QTimer::timeout, this, &ReceiverTakeover::tryTakeOver);
}

QString ReceiverTakeover::alreadyReceiving(const ReceiverLock& lock) {
    QString text = QStringLiteral("zephlora is already receiving on this computer");
    if (lock.holder())
        text += QStringLiteral(" (process %1)").arg(*lock.holder());
    return text;
}

void ReceiverTakeover::begin() {
    tryTakeOver();
}

void ReceiverTakeover::tryTakeOver() {
    bool acquired = false;
    try {
        acquired = lock_.tryAcquire();
    } catch (const std::exception& error) {
        // Without a runtime directory there is no one to share with: receive.
        receiver_->setNotice(QString::fromUtf8(error.what()));
        // When the lock file cannot be opened, that counts as taken: the Receiver resumes, with
        // the error left as its notice.
        acquired = true;
    }
    if (acquired) {
        retry_.stop();
        receiver_->resume();
        return;
    }
    // Each failed try sets the standby text again, so a new holder's process id replaces the old
    // one.
    receiver_->standBy(alreadyReceiving(lock_));
    retry_.start();
}

}  // namespace zephlora
