#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "platform/dnssd.h"
#include "platform/tcp.h"
#include "protocol/messages.h"
#include "protocol/receiver_pairing.h"
#include "protocol/transfer_payload.h"
#include "sender/mac_connections.h"
#include "sender/peer_discovery.h"
#include "sender/send_failure.h"

namespace zephlora {

// The controller behind one send destination: prepares one item at a time, sends it to the
// peer and publishes where it is (`phase`, `percent`, `target`, `outcome`); `message` is the
// same as one line of text. Lives on the main thread; building payloads and transfers run on a
// worker thread and report back to it.
class MacSender : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(int percent READ percent NOTIFY stateChanged)
    Q_PROPERTY(QString target READ target NOTIFY stateChanged)
    Q_PROPERTY(Outcome outcome READ outcome NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool hasItem READ hasItem NOTIFY itemChanged)
    Q_PROPERTY(QString targetName READ targetName NOTIFY macConnectionsChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY macConnectionsChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    enum class Destination { duo, windows, mac };

    // What the controller is doing: preparing an item (`percent` of its snapshot copied, when the
    // build reports it), sending it (`percent` of its bytes are out), or waiting while the peer
    // saves it.
    enum class Phase { idle, preparing, sending, saving };
    Q_ENUM(Phase)
    // How the last action ended; `failed` carries its text in State::failure.
    enum class Outcome { none, succeeded, failed };
    Q_ENUM(Outcome)

    struct State {
        Phase phase = Phase::idle;
        int percent = 0;
        QString target{};   // the peer's name, while sending and after a send
        QString subject{};  // the item being prepared, or the name the peer saved it under
        Outcome outcome = Outcome::none;
        QString failure{};
        friend bool operator==(const State&, const State&) = default;
    };

    struct Item {
        TransferPayload payload;
    };

    explicit MacSender(Destination destination, QObject* parent = nullptr);
    ~MacSender() override;

    Destination destination() const { return destination_; }
    bool busy() const { return busy_; }
    bool isDragging() const { return isDragging_; }
    const State& state() const { return state_; }
    Phase phase() const { return state_.phase; }
    int percent() const { return state_.percent; }
    QString target() const { return state_.target; }
    Outcome outcome() const { return state_.outcome; }
    // The state as the line a person reads: "Sending to Studio… 37%".
    QString message() const { return describe(state_); }
    static QString describe(const State& state);
    bool hasItem() const { return item_.has_value(); }
    const std::optional<Item>& item() const { return item_; }
    // The discovered service a send would go to now, if any.
    const std::optional<dnssd::Instance>& endpoint() const { return endpoint_; }
    // True when a send has somewhere to go: a discovered service or an address given by hand.
    bool hasEndpoint() const { return endpoint_.has_value() || manualAddress_.has_value(); }
    const std::set<Uuid>& availableMacIDs() const { return availableMacIDs_; }
    const std::optional<ReceiverPairing>& pairing() const { return pairing_; }
    const MacConnections& macConnections() const { return macConnections_; }
    // Why the last send failed (none after a success), set before sendFinished.
    SendFailure failure() const { return failure_; }
    // An address given by hand must answer with a challenge this soon to count as a receiver.
    static constexpr std::chrono::seconds kManualChallengeTimeout{5};

    // The peer's display name and what the user must do to reach it.
    QString targetName() const;
    QString hint() const;
    // "Choose a Mac", "Offline" or "Ready".
    QString status() const;

    // Discovery: one browser for this destination's service type, kept for the controller's
    // life; its complete result set replaces what was found before on every change.
    void startBrowsing();
    void updateEndpoints();
    bool isBrowsing() const { return browser_ != nullptr; }
    bool restartPending() const { return discoveryRetry_.isActive(); }
    // How many browsers were made so far; a restart makes a new one.
    std::uint64_t browsersMade() const { return browserGeneration_; }
    // A failed desktop browser is made anew after this long (4 seconds).
    void setDiscoveryRetryInterval(std::chrono::milliseconds interval) {
        discoveryRetry_.setInterval(interval);
    }

    // Saved peers.
    void loadPeers();
    void pairMac(const QString& name, const QString& code);
    void pairWindows(const QString& code);
    void selectMac(const Uuid& id);
    void forgetSelectedMac();
    // This computer's own pairing, for the phone destination.
    void setPairing(std::optional<ReceiverPairing> pairing);
    // An address typed by the user; it takes the place of discovery while set.
    void setManualAddress(std::optional<tcp::Endpoint> address);

    // Builds the payload off the main thread and makes it the item.
    void prepareItem(const QString& name, std::function<TransferPayload()> build);
    // The same for a build that reports how far it got: "Preparing NAME… 37%". A build still
    // running when the controller goes is stopped through its progress callback.
    void prepareItem(const QString& name,
                     std::function<TransferPayload(const StageProgress& progress)> build);
    void clear();
    // Sends the item towards `edge`.
    void send(SendEdge edge);
    // Cancels a send in flight; it ends with the connection's error.
    void cancel();

    // The playing position of the item's video, taken when a send starts. Without a player
    // (the command line) it is whatever the caller set.
    void setPlaybackPosition(std::optional<PlaybackPosition> position) { playback_ = position; }

signals:
    void busyChanged();
    void stateChanged();
    void messageChanged();
    void itemChanged();
    void endpointChanged();
    void availableMacIDsChanged();
    void statusChanged();
    void macConnectionsChanged();
    void pairingChanged();
    // The end of a prepareItem or a send, successful or not.
    void prepareFinished(bool success);
    void sendFinished(bool success);

private:
    bool idle() const { return !busy_ && !isDragging_; }
    void setBusy(bool busy);
    void setState(State state);
    // Ends in failure with `text`, or in no outcome when it is empty.
    void setMessage(QString text);
    void applyConnections(const MacConnections& connections);
    void saveConnections(const MacConnections& connections);
    void joinWorker();
    void resultsChanged(std::uint64_t browser, const std::vector<dnssd::Instance>& results);
    void browserStateChanged(std::uint64_t browser, const dnssd::BrowserState& state);
    void scheduleRestart();

    Destination destination_;
    std::optional<Item> item_;
    bool busy_ = false;
    bool isDragging_ = false;
    State state_;
    std::optional<dnssd::Instance> endpoint_;
    std::optional<tcp::Endpoint> manualAddress_;
    std::set<Uuid> availableMacIDs_;
    peer_discovery::Discovered discoveredEndpoints_;
    std::unique_ptr<dnssd::ServiceBrowser> browser_;
    std::uint64_t browserGeneration_ = 0;
    QTimer discoveryRetry_;
    MacConnections macConnections_;
    std::optional<ReceiverPairing> pairing_;
    std::optional<PlaybackPosition> playback_;
    SendFailure failure_ = SendFailure::none;
    std::jthread worker_;
};

}  // namespace zephlora
