#include "sender/mac_sender.h"

#include <QPointer>

#include <exception>

#include "platform/main_thread.h"
#include "protocol/outgoing_transfer.h"
#include "sender/peer_pairing.h"

namespace zephlora {

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

MacSender::MacSender(Destination destination, QObject* parent)
    : QObject(parent), destination_(destination) {}

MacSender::~MacSender() {
    worker_.request_stop();
    joinWorker();
    // The prepared item's snapshot is ours alone; nothing else will remove it.
    if (item_) discard(item_->payload);
}

void MacSender::joinWorker() {
    if (worker_.joinable()) worker_.join();
}

void MacSender::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged();
}

void MacSender::setMessage(QString message) {
    if (message_ == message) return;
    message_ = std::move(message);
    emit messageChanged();
}

QString MacSender::targetName() const {
    if (const SavedMac* selected = macConnections_.selected()) return fromStd(selected->name);
    switch (destination_) {
        case Destination::duo:
            return QStringLiteral("iPhone");
        case Destination::windows:
            return QStringLiteral("Windows PC");
        case Destination::mac:
            break;
    }
    return QStringLiteral("Mac");
}

QString MacSender::hint() const {
    if (destination_ == Destination::mac) {
        if (macConnections_.selected() == nullptr) {
            return QStringLiteral("Choose a paired Mac or pair a new one.");
        }
        return QStringLiteral("Open zephlora on ") + targetName() +
               QStringLiteral(" and check that both Macs are on the same Wi\u2011Fi.");
    }
    return QStringLiteral("Open zephlora on your ") + targetName() + QStringLiteral(" to receive.");
}

void MacSender::setPairing(std::optional<ReceiverPairing> pairing) {
    if (pairing_ == pairing) return;
    pairing_ = std::move(pairing);
    emit pairingChanged();
}

void MacSender::setEndpoint(std::optional<tcp::Endpoint> endpoint) {
    if (endpoint_ == endpoint) return;
    endpoint_ = std::move(endpoint);
    emit endpointChanged();
}

void MacSender::loadPeers() {
    switch (destination_) {
        case Destination::mac: {
            auto loaded = peer_pairing::loadConnections();
            if (!loaded) {
                setMessage(fromStd(loaded.message));
                return;
            }
            if (!(*loaded.value == macConnections_) && idle()) applyConnections(*loaded.value);
            return;
        }
        case Destination::windows: {
            if (pairing_) return;
            auto loaded = peer_pairing::loadWindowsPairing();
            if (!loaded) {
                setMessage(fromStd(loaded.message));
                return;
            }
            if (*loaded.value) setPairing(**loaded.value);
            return;
        }
        case Destination::duo:
            return;  // the receiver hands over this computer's own pairing
    }
}

void MacSender::applyConnections(const MacConnections& connections) {
    macConnections_ = connections;
    const SavedMac* selected = macConnections_.selected();
    setPairing(selected ? std::optional(selected->pairing) : std::nullopt);
    emit macConnectionsChanged();
}

void MacSender::saveConnections(const MacConnections& connections) {
    auto saved = peer_pairing::saveConnections(connections);
    if (!saved) {
        setMessage(fromStd(saved.message));
        return;
    }
    applyConnections(*saved.value);
    setMessage({});
}

void MacSender::pairMac(const QString& name, const QString& code) {
    if (!idle()) return;
    auto paired = peer_pairing::pairMac(macConnections_, name.toStdString(), code.toStdString());
    if (!paired) {
        setMessage(fromStd(paired.message));
        return;
    }
    applyConnections(*paired.value);
    setMessage({});
}

void MacSender::pairWindows(const QString& code) {
    if (!idle()) return;
    auto paired = peer_pairing::pairWindows(code.toStdString());
    if (!paired) {
        setMessage(fromStd(paired.message));
        return;
    }
    setPairing(*paired.value);
    setMessage({});
}

void MacSender::selectMac(const Uuid& id) {
    if (!idle()) return;
    if (macConnections_.selectedID == id) return;
    if (auto changed = peer_pairing::selectMac(macConnections_, id)) saveConnections(*changed);
}

void MacSender::forgetSelectedMac() {
    if (!idle()) return;
    if (auto changed = peer_pairing::forgetSelectedMac(macConnections_)) saveConnections(*changed);
}

void MacSender::prepareItem(const QString& name, std::function<TransferPayload()> build) {
    if (!idle()) return;
    setMessage(QStringLiteral("Preparing ") + name + QStringLiteral("\u2026"));
    setBusy(true);
    joinWorker();
    QPointer<MacSender> self(this);
    worker_ = std::jthread([self, build = std::move(build)] {
        std::optional<TransferPayload> payload;
        QString error;
        try {
            payload = build();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        postToMainThread([self, payload, error] {
            if (!self) {
                if (payload) discard(*payload);
                return;
            }
            if (!payload) {
                self->setMessage(error);
                self->setBusy(false);
                emit self->prepareFinished(false);
                return;
            }
            // The new item replaces the old only once it is ready.
            if (self->item_) discard(self->item_->payload);
            self->item_ = Item{*payload};
            emit self->itemChanged();
            self->setMessage({});
            self->setBusy(false);
            emit self->prepareFinished(true);
        });
    });
}

void MacSender::clear() {
    if (!idle()) return;
    if (item_) discard(item_->payload);
    item_.reset();
    emit itemChanged();
    setMessage({});
}

void MacSender::send(SendEdge edge) {
    if (busy_ || !item_) return;
    if (!endpoint_ || !pairing_) {
        setMessage(hint());
        emit sendFinished(false);
        return;
    }
    const std::optional<PlaybackPosition> playback = playback_;
    const QString target = targetName();
    setBusy(true);
    setMessage(QStringLiteral("Sending to ") + target + QStringLiteral("\u2026"));

    joinWorker();
    QPointer<MacSender> self(this);
    const TransferPayload payload = item_->payload;
    const tcp::Endpoint endpoint = *endpoint_;
    const ReceiverPairing pairing = *pairing_;
    worker_ = std::jthread([self, payload, endpoint, pairing, playback, target,
                            edge](std::stop_token stop) {
        const auto progress = [self, target](int percent) {
            postToMainThread([self, target, percent] {
                if (!self || !self->busy_) return;
                if (percent == 100) {
                    self->setMessage(QStringLiteral("Saving on ") + target + QStringLiteral("\u2026"));
                } else {
                    self->setMessage(QStringLiteral("Sending to ") + target +
                                     QStringLiteral("\u2026 ") + QString::number(percent) +
                                     QStringLiteral("%"));
                }
            });
        };
        QString outcome;
        bool success = false;
        try {
            Transfer::OutgoingOptions options;
            options.stop = stop;
            const std::string savedName =
                Transfer::sendTransfer(payload, payload.url.filename().string(), edge, playback,
                                       endpoint, pairing.secret, progress, options);
            outcome = QStringLiteral("Received ") + QString::fromStdString(savedName) +
                      QStringLiteral(" on ") + target + QStringLiteral(".");
            success = true;
        } catch (const std::exception& e) {
            outcome = QString::fromUtf8(e.what());
        }
        postToMainThread([self, outcome, success] {
            if (!self) return;
            self->setMessage(outcome);
            self->setBusy(false);
            emit self->sendFinished(success);
        });
    });
}

void MacSender::cancel() { worker_.request_stop(); }

}  // namespace zephlora
