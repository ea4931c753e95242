#include "sender/mac_sender.h"

#include <QPointer>

#include <exception>

#include "platform/main_thread.h"
#include "protocol/outgoing_transfer.h"
#include "protocol/transfer_error.h"
#include "sender/peer_pairing.h"

namespace zephlora {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// A found service is only a hint; a peer that does not answer the look-up is as unreachable as
// one that does not answer the connection.
tcp::Endpoint resolveService(const dnssd::Instance& service) {
    try {
        const dnssd::Endpoint found = dnssd::resolve(service, std::chrono::seconds(5));
        return tcp::Endpoint{found.host, found.port};
    } catch (const std::system_error&) {
        throw TransferError(TransferError::Kind::timedOut);
    }
}

}  // namespace

MacSender::MacSender(Destination destination, QObject* parent)
    : QObject(parent), destination_(destination) {
    discoveryRetry_.setSingleShot(true);
    discoveryRetry_.setInterval(std::chrono::seconds(4));
    connect(&discoveryRetry_, &QTimer::timeout, this, [this] {
        browser_.reset();
        startBrowsing();
    });
}

MacSender::~MacSender() {
    worker_.request_stop();
    joinWorker();
    // The prepared item's snapshot is ours alone; nothing else will remove it.
    if (item_)
        discard(item_->payload);
}

void MacSender::joinWorker() {
    if (worker_.joinable())
        worker_.join();
}

void MacSender::setBusy(bool busy) {
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

void MacSender::setState(State state) {
    if (state_ == state)
        return;
    const QString before = message();
    state_ = std::move(state);
    emit stateChanged();
    if (message() != before)
        emit messageChanged();
}

void MacSender::setMessage(QString text) {
    State state;
    if (!text.isEmpty()) {
        state.outcome = Outcome::failed;
        state.failure = std::move(text);
    }
    setState(std::move(state));
}

QString MacSender::describe(const State& state) {
    // "Preparing NAME…", then with the share done once there is one: "Sending to Studio… 37%".
    const auto running = [&state](const QString& text) {
        const QString line = text + QStringLiteral("\u2026");
        return state.percent > 0 ? line + QStringLiteral(" %1%").arg(state.percent) : line;
    };
    switch (state.phase) {
        case Phase::preparing:
            return running(QStringLiteral("Preparing ") + state.subject);
        case Phase::sending:
            return running(QStringLiteral("Sending to ") + state.target);
        case Phase::saving:
            return QStringLiteral("Saving on ") + state.target + QStringLiteral("\u2026");
        case Phase::idle:
            break;
    }
    switch (state.outcome) {
        case Outcome::succeeded:
            return QStringLiteral("Received ") + state.subject + QStringLiteral(" on ") +
                   state.target + QStringLiteral(".");
        case Outcome::failed:
            return state.failure;
        case Outcome::none:
            break;
    }
    return {};
}

QString MacSender::targetName() const {
    if (const SavedMac* selected = macConnections_.selected())
        return fromStd(selected->name);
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
            return QStringLiteral("Choose a paired computer or pair a new one.");
        }
        return QStringLiteral("Open zephlora on ") + targetName() +
               QStringLiteral(" and check that both computers are on the same network.");
    }
    return QStringLiteral("Open zephlora on your ") + targetName() + QStringLiteral(" to receive.");
}

void MacSender::setPairing(std::optional<ReceiverPairing> pairing) {
    if (pairing_ == pairing)
        return;
    pairing_ = std::move(pairing);
    emit pairingChanged();
}

QString MacSender::status() const {
    if (destination_ == Destination::mac && macConnections_.selected() == nullptr) {
        return QStringLiteral("Choose a Mac");
    }
    return hasEndpoint() ? QStringLiteral("Ready") : QStringLiteral("Offline");
}

void MacSender::setManualAddress(std::optional<tcp::Endpoint> address) {
    if (manualAddress_ == address)
        return;
    manualAddress_ = std::move(address);
    emit endpointChanged();
    emit statusChanged();
}

void MacSender::startBrowsing() {
    if (browser_)
        return;
    const std::uint64_t generation = ++browserGeneration_;
    const std::string type(destination_ == Destination::duo ? kPhoneServiceType
                                                            : kDesktopServiceType);
    QPointer<MacSender> self(this);
    try {
        browser_ = std::make_unique<dnssd::ServiceBrowser>(
            type,
            [self, generation](const std::vector<dnssd::Instance>& results) {
                if (self)
                    self->resultsChanged(generation, results);
            },
            [self, generation](const dnssd::BrowserState& state) {
                if (self)
                    self->browserStateChanged(generation, state);
            });
    } catch (const std::exception& error) {
        // No way to browse now: the peer reads as offline, and a desktop browser tries again.
        browserStateChanged(generation, {dnssd::BrowserState::Kind::failed, error.what()});
    }
}

void MacSender::resultsChanged(std::uint64_t browser, const std::vector<dnssd::Instance>& results) {
    if (browser != browserGeneration_ || !browser_)
        return;
    discoveredEndpoints_ = peer_discovery::keyByName(results);
    updateEndpoints();
}

void MacSender::browserStateChanged(std::uint64_t browser, const dnssd::BrowserState& state) {
    if (browser != browserGeneration_)
        return;
    switch (state.kind) {
        case dnssd::BrowserState::Kind::failed:
        case dnssd::BrowserState::Kind::waiting:
            discoveredEndpoints_.clear();
            updateEndpoints();
            if (destination_ == Destination::mac) {
                scheduleRestart();
            } else if (state.kind == dnssd::BrowserState::Kind::failed) {
                browser_.reset();
            }
            return;
        case dnssd::BrowserState::Kind::ready:
            discoveryRetry_.stop();
            return;
    }
}

void MacSender::scheduleRestart() {
    if (discoveryRetry_.isActive())
        return;  // one restart pending at most
    discoveryRetry_.start();
}

void MacSender::updateEndpoints() {
    const auto found = peer_discovery::match(discoveredEndpoints_, pairing_, macConnections_);
    const bool wasReady = hasEndpoint();
    if (endpoint_ != found.endpoint) {
        endpoint_ = found.endpoint;
        emit endpointChanged();
    }
    if (availableMacIDs_ != found.availableMacIDs) {
        availableMacIDs_ = found.availableMacIDs;
        emit availableMacIDsChanged();
    }
    if (wasReady != hasEndpoint())
        emit statusChanged();
}

void MacSender::loadPeers() {
    switch (destination_) {
        case Destination::mac: {
            auto loaded = peer_pairing::loadConnections();
            if (!loaded) {
                setMessage(fromStd(loaded.message));
                return;
            }
            if (!(*loaded.value == macConnections_) && idle())
                applyConnections(*loaded.value);
            startBrowsing();
            return;
        }
        case Destination::windows:
        case Destination::duo:
            if (!pairing_ && destination_ == Destination::windows) {
                auto loaded = peer_pairing::loadWindowsPairing();
                if (!loaded) {
                    setMessage(fromStd(loaded.message));
                    return;
                }
                if (*loaded.value)
                    setPairing(**loaded.value);
            }
            // Without a pairing there is nothing to look for; the phone's comes from the
            // receiver once its own pairing is ready.
            if (!pairing_)
                return;
            updateEndpoints();
            startBrowsing();
            return;
    }
}

void MacSender::applyConnections(const MacConnections& connections) {
    macConnections_ = connections;
    const SavedMac* selected = macConnections_.selected();
    setPairing(selected ? std::optional(selected->pairing) : std::nullopt);
    emit macConnectionsChanged();
    updateEndpoints();
    emit statusChanged();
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
    if (!idle())
        return;
    auto paired = peer_pairing::pairMac(macConnections_, name.toStdString(), code.toStdString());
    if (!paired) {
        setMessage(fromStd(paired.message));
        return;
    }
    applyConnections(*paired.value);
    setMessage({});
}

void MacSender::pairWindows(const QString& code) {
    if (!idle())
        return;
    auto paired = peer_pairing::pairWindows(code.toStdString());
    if (!paired) {
        setMessage(fromStd(paired.message));
        return;
    }
    setPairing(*paired.value);
    updateEndpoints();
    startBrowsing();
    setMessage({});
}

void MacSender::selectMac(const Uuid& id) {
    if (!idle())
        return;
    if (macConnections_.selectedID == id)
        return;
    if (auto changed = peer_pairing::selectMac(macConnections_, id))
        saveConnections(*changed);
}

void MacSender::forgetSelectedMac() {
    if (!idle())
        return;
    if (auto changed = peer_pairing::forgetSelectedMac(macConnections_))
        saveConnections(*changed);
}

void MacSender::prepareItem(const QString& name, std::function<TransferPayload()> build) {
    prepareItem(name, [build = std::move(build)](const StageProgress&) { return build(); });
}

void MacSender::prepareItem(const QString& name,
                            std::function<TransferPayload(const StageProgress& progress)> build) {
    if (!idle())
        return;
    setState({.phase = Phase::preparing, .subject = name});
    setBusy(true);
    joinWorker();
    QPointer<MacSender> self(this);
    worker_ = std::jthread([self, name, build = std::move(build)](std::stop_token stop) {
        std::optional<TransferPayload> payload;
        QString error;
        int shown = 0;
        const StageProgress progress = [&](std::int64_t copied, std::int64_t total) {
            if (stop.stop_requested())
                throw std::system_error(std::make_error_code(std::errc::operation_canceled));
            const int percent = total > 0 ? static_cast<int>(copied * 100 / total) : 100;
            if (percent <= shown || percent >= 100)
                return;
            shown = percent;
            postToMainThread([self, name, percent] {
                if (self && self->busy_ && self->state_.phase == Phase::preparing) {
                    self->setState(
                        {.phase = Phase::preparing, .percent = percent, .subject = name});
                }
            });
        };
        try {
            payload = build(progress);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        postToMainThread([self, payload, error] {
            if (!self) {
                if (payload)
                    discard(*payload);
                return;
            }
            if (!payload) {
                self->setMessage(error);
                self->setBusy(false);
                emit self->prepareFinished(false);
                return;
            }
            // The new item replaces the old only once it is ready.
            if (self->item_)
                discard(self->item_->payload);
            self->item_ = Item{*payload};
            emit self->itemChanged();
            self->setMessage({});
            self->setBusy(false);
            emit self->prepareFinished(true);
        });
    });
}

void MacSender::clear() {
    if (!idle())
        return;
    if (item_)
        discard(item_->payload);
    item_.reset();
    emit itemChanged();
    setMessage({});
}

void MacSender::send(SendEdge edge) {
    if (busy_ || !item_)
        return;
    if (!hasEndpoint() || !pairing_) {
        failure_ = pairing_ ? SendFailure::unreachable : SendFailure::other;
        setMessage(hint());
        emit sendFinished(false);
        return;
    }
    const std::optional<PlaybackPosition> playback = playback_;
    const QString target = targetName();
    setBusy(true);
    failure_ = SendFailure::none;
    setState({.phase = Phase::sending, .target = target});

    joinWorker();
    QPointer<MacSender> self(this);
    const TransferPayload payload = item_->payload;
    const std::optional<tcp::Endpoint> address = manualAddress_;
    const std::optional<dnssd::Instance> service = endpoint_;
    const ReceiverPairing pairing = *pairing_;
    worker_ = std::jthread(
        [self, payload, address, service, pairing, playback, target, edge](std::stop_token stop) {
            const auto progress = [self, target](int percent) {
                postToMainThread([self, target, percent] {
                    if (!self || !self->busy_)
                        return;
                    self->setState({.phase = percent == 100 ? Phase::saving : Phase::sending,
                                    .percent = percent,
                                    .target = target});
                });
            };
            State outcome{.target = target};
            bool success = false;
            SendAttempt attempt;
            std::exception_ptr error;
            std::chrono::steady_clock::time_point handshakeAt;
            try {
                Transfer::OutgoingOptions options;
                options.stop = stop;
                // A discovered service is a zephlora receiver; a typed address may be anything.
                if (address)
                    options.challengeTimeout = kManualChallengeTimeout;
                options.connected = [&attempt] { attempt.connected = true; };
                options.handshaken = [&attempt, &handshakeAt] {
                    attempt.handshaken = true;
                    handshakeAt = std::chrono::steady_clock::now();
                };
                const tcp::Endpoint endpoint = address ? *address : resolveService(*service);
                const std::string savedName =
                    Transfer::sendTransfer(payload, payload.url.filename().string(), edge, playback,
                                           endpoint, pairing.secret, progress, options);
                outcome.subject = QString::fromStdString(savedName);
                outcome.outcome = Outcome::succeeded;
                success = true;
            } catch (const std::exception& e) {
                outcome.outcome = Outcome::failed;
                outcome.failure = QString::fromUtf8(e.what());
                error = std::current_exception();
            }
            if (attempt.handshaken) {
                attempt.sinceHandshake = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - handshakeAt);
            }
            const SendFailure failure = classifySendFailure(error, attempt);
            postToMainThread([self, outcome, success, failure] {
                if (!self)
                    return;
                self->failure_ = failure;
                self->setState(outcome);
                self->setBusy(false);
                emit self->sendFinished(success);
            });
        });
}

void MacSender::cancel() {
    worker_.request_stop();
}

}  // namespace zephlora
