#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "handoff/drag_preview_stream.h"
#include "platform/dnssd.h"
#include "platform/job.h"
#include "platform/tcp.h"
#include "protocol/drag_display.h"
#include "protocol/drag_pose.h"
#include "protocol/messages.h"
#include "protocol/receiver_pairing.h"
#include "protocol/transfer_payload.h"
#include "sender/card_maker.h"
#include "sender/item_player.h"
#include "sender/mac_connections.h"
#include "sender/peer_discovery.h"
#include "sender/send_failure.h"
#include "sender/sender_window.h"

namespace zephlora {

// The controller behind one send destination: prepares one item at a time (a file or folder, a
// video, a video link), has its card drawn and a video item played in the window when there is a
// display, sends the item to the peer and publishes where it is (`phase`, `percent`, `target`,
// `outcome`); `message` is the same as one line of text. Lives on the main thread; building
// payloads, posters, cards and transfers run on a worker thread and report back to it. Qt Core
// only: what a display adds (cards, the player, the window, the clipboard) comes in through the
// setters below.
class MacSender : public QObject {
    Q_OBJECT
    Q_PROPERTY(Destination destination READ destination CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool isDragging READ isDragging NOTIFY isDraggingChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(int percent READ percent NOTIFY stateChanged)
    Q_PROPERTY(QString target READ target NOTIFY stateChanged)
    Q_PROPERTY(Outcome outcome READ outcome NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool hasItem READ hasItem NOTIFY itemChanged)
    Q_PROPERTY(ItemKind itemKind READ itemKind NOTIFY itemChanged)
    Q_PROPERTY(QString itemName READ itemName NOTIFY itemChanged)
    Q_PROPERTY(bool hasEndpoint READ hasEndpoint NOTIFY statusChanged)
    Q_PROPERTY(QString targetName READ targetName NOTIFY macConnectionsChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY macConnectionsChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY macConnectionsChanged)
    // The saved computers in list order: {id, name, ready, selected} each.
    Q_PROPERTY(QVariantList computers READ computers NOTIFY computersChanged)
    Q_PROPERTY(bool offersLinks READ offersLinks CONSTANT)

public:
    // Capitalised, as QML reads enum values by name only when they are.
    enum class Destination { Duo, Windows, Mac };
    Q_ENUM(Destination)
    enum class ItemKind { none, file, folder, video, link };
    Q_ENUM(ItemKind)

    // What the controller is doing: holding no item or a prepared one, preparing an item
    // (`percent` of its snapshot copied, when the build reports it), sending it (`percent` of its
    // bytes are out), or waiting while the peer saves it.
    enum class Phase { empty, preparing, ready, sending, saving };
    Q_ENUM(Phase)
    // How the last action ended; `failed` carries its text in State::failure.
    enum class Outcome { none, succeeded, failed };
    Q_ENUM(Outcome)

    struct State {
        Phase phase = Phase::empty;
        int percent = 0;
        QString target{};   // the peer's name, while sending and after a send
        QString subject{};  // the item being prepared, or the name the peer saved it under
        Outcome outcome = Outcome::none;
        QString failure{};
        friend bool operator==(const State&, const State&) = default;
    };

    // A prepared item: the snapshot, its card as JPEG and decoded (empty without a display),
    // and what it is.
    struct Item {
        TransferPayload payload;
        CardMaker::Card card;
        ItemKind kind = ItemKind::file;
    };

    // Makes the send window for a controller, as its child (the parent of dialogs, too).
    using WindowFactory = std::function<SenderWindow*(MacSender&)>;
    // Offers a chooser of a file (or, with `folder`, of a folder) over `parent` and calls back
    // with the choice, or with an empty URL when the user cancels.
    using ItemChooser =
        std::function<void(SenderWindow& parent, bool folder, std::function<void(QUrl)> chosen)>;
    // What the clipboard holds now: its URLs and its text.
    struct Copied {
        QList<QUrl> urls;
        QString text;
    };
    using Clipboard = std::function<Copied()>;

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
    ItemKind itemKind() const { return item_ ? item_->kind : ItemKind::none; }
    QString itemName() const;
    // The card as a QImage, from the display's CardMaker; invalid without one.
    QVariant cardImage() const { return item_ ? item_->card.image : QVariant(); }
    // The player while it shows the video item held; none otherwise.
    ItemPlayer* player() const { return showsVideo_ ? player_.data() : nullptr; }
    // How the video item's frames are shown, as the CardMaker read it; invalid when unknown.
    const QVariant& videoPresentation() const { return videoPresentation_; }
    SenderWindow* window() const { return window_; }
    bool offersLinks() const { return destination_ != Destination::Windows; }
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
    bool hasSelection() const { return macConnections_.selected() != nullptr; }
    QVariantList computers() const;

    // The peer's display name and what the user must do to reach it.
    QString targetName() const;
    QString hint() const;
    // "Choose a computer", "Offline" or "Ready".
    QString status() const;
    // "Send to " and the target's name.
    QString windowTitle() const;

    // Where a display comes in; each has a sensible absence (no card, no player, no window, no
    // chooser, an empty clipboard), which is how the command line runs.
    void setCardMaker(std::shared_ptr<const CardMaker> maker) { cardMaker_ = std::move(maker); }
    // Takes `player` as a child; it serves every video item from now on.
    void setPlayer(ItemPlayer* player);
    void setWindowFactory(WindowFactory factory) { windowFactory_ = std::move(factory); }
    void setItemChooser(ItemChooser chooser) { itemChooser_ = std::move(chooser); }
    void setClipboard(Clipboard clipboard) { clipboard_ = std::move(clipboard); }

    // Discovery: one browser for this destination's service type, kept for the controller's
    // life; its complete result set replaces what was found before on every change.
    void startBrowsing();
    void updateEndpoints();
    // The services found on the network, as the browser delivers them on every change.
    void setFoundServices(const std::vector<dnssd::Instance>& results);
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
    Q_INVOKABLE void pairMac(const QString& name, const QString& code);
    Q_INVOKABLE void pairWindows(const QString& code);
    void selectMac(const Uuid& id);
    Q_INVOKABLE void selectMac(const QString& id);
    Q_INVOKABLE void forgetSelectedMac();
    // This computer's own pairing, for the phone destination.
    void setPairing(std::optional<ReceiverPairing> pairing);
    // An address typed by the user; it takes the place of discovery while set.
    void setManualAddress(std::optional<tcp::Endpoint> address);

    // Creates the window on first use, reads the peers again and brings the window forward.
    Q_INVOKABLE void show();
    // Offers the chooser and prepares what is chosen: a file, or a folder (desktop choosers
    // cannot offer both at once).
    Q_INVOKABLE void chooseItem() { choose(false); }
    Q_INVOKABLE void chooseFolder() { choose(true); }
    // Prepares the video link on the clipboard.
    Q_INVOKABLE void pasteYouTubeLink();
    // Ctrl+V: a copied file or folder, else a video link.
    Q_INVOKABLE void paste();
    // A drop on the stage: false (refused) while busy or for an empty list. Only the first URL
    // counts, and only a local file is prepared.
    Q_INVOKABLE bool dropUrls(const QList<QUrl>& urls);
    // The application was asked to open these: the first local file goes to this window.
    void openFiles(const QList<QUrl>& urls);
    // Stages the file or folder at `url` and makes it the item.
    void prepareFile(const std::filesystem::path& path);
    // Builds the payload off the main thread and makes the item.
    void prepareItem(const QString& name, std::function<TransferPayload()> build);
    // The same for a build that reports how far it got: "Preparing NAME… 37%". A build still
    // running when the controller goes is stopped through its progress callback.
    void prepareItem(const QString& name,
                     std::function<TransferPayload(const StageProgress& progress)> build);
    Q_INVOKABLE void clear();
    // Sends the item towards `edge`.
    void send(SendEdge edge);
    Q_INVOKABLE void sendRight() { send(SendEdge::right); }
    // Cancels a send in flight; it ends with the connection's error.
    void cancel();
    // The window is closing: a drag ends without sending and the video pauses.
    Q_INVOKABLE void windowWillClose();
    // Pauses the player and lets go of the video; the player is kept for the next one.
    void stopVideo();
    // Has the player made ready for the video items, unless it is already or there is none.
    // Showing the window does this; a video item without it makes the player ready then.
    void readyPlayer();

    // The card drag, streamed live to the receiver. beginDrag refuses without an item or while
    // busy, and opens the preview connection ahead; moveDrag streams the card's pose (with a new
    // picture of a video card when given) measured on `display`; endDrag finishes the preview,
    // with the release pose when the card was let go over `edge`, and then sends towards `edge`.
    bool beginDrag();
    void moveDrag(const DragPose& pose, std::optional<DragDisplay> display,
                  std::optional<std::vector<std::uint8_t>> jpeg = std::nullopt);
    void endDrag(std::optional<SendEdge> edge, std::optional<DragPose> pose = std::nullopt);
    const DragPreviewStream& stream() const { return stream_; }
    DragPreviewStream& stream() { return stream_; }
    // Where a preview goes now: the address given by hand, else the found service's once it has
    // been looked up (off the main thread); nothing without a pairing.
    std::optional<tcp::Endpoint> previewAddress() const;
    // Looks a found service's address up; blocks, so it runs off the main thread. A look-up
    // that fails is tried again, sooner when a drag begins, for as long as the service stays.
    using AddressLookup = std::function<tcp::Endpoint(const dnssd::Instance&)>;
    void setAddressLookup(AddressLookup lookup) { lookUpAddress_ = std::move(lookup); }
    static constexpr std::chrono::milliseconds kFirstLookupRetry{500};
    static constexpr std::chrono::milliseconds kLastLookupRetry{8000};
    // The video's position now: none without a player or without a usable time.
    std::optional<PlaybackPosition> playbackPosition() const;
    // Without a player (the command line) the position sent is this one; only a video item may
    // carry one.
    void setPlaybackPosition(std::optional<PlaybackPosition> position) { playback_ = position; }

    // The first local file among `urls`, if any.
    static std::optional<std::filesystem::path> firstLocalFile(const QList<QUrl>& urls);

signals:
    void busyChanged();
    void isDraggingChanged();
    void stateChanged();
    void messageChanged();
    void itemChanged();
    void playerChanged();
    void endpointChanged();
    // previewAddress() has a new value: it is looked up after the peer is found.
    void previewAddressChanged();
    void availableMacIDsChanged();
    void statusChanged();
    void macConnectionsChanged();
    void computersChanged();
    void pairingChanged();
    // The end of a prepareItem or a send, successful or not.
    void prepareFinished(bool success);
    void sendFinished(bool success);

private:
    struct Prepared;

    bool idle() const { return !busy_ && !isDragging_; }
    void choose(bool folder);
    void setBusy(bool busy);
    void setState(State state);
    // Ends in failure with `text`, or in no outcome when it is empty; the phase rests on
    // whether an item is held.
    void setMessage(QString text);
    Phase restingPhase() const { return item_ ? Phase::ready : Phase::empty; }
    void finishPreparing(Prepared prepared);
    void applyConnections(const MacConnections& connections);
    void saveConnections(const MacConnections& connections);
    void joinWorker();
    void resultsChanged(std::uint64_t browser, const std::vector<dnssd::Instance>& results);
    void browserStateChanged(std::uint64_t browser, const dnssd::BrowserState& state);
    void scheduleRestart();
    bool windowVisible() const;
    // A new service forgets the old address; a retry keeps it until the answer.
    void lookUpPreviewAddress(bool newService);
    void previewAddressFound(std::optional<tcp::Endpoint> address);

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
    // The one player every video item uses, and whether it shows the item held.
    QPointer<ItemPlayer> player_;
    bool showsVideo_ = false;
    QVariant videoPresentation_;
    QPointer<SenderWindow> window_;
    std::shared_ptr<const CardMaker> cardMaker_;
    WindowFactory windowFactory_;
    ItemChooser itemChooser_;
    Clipboard clipboard_;
    DragPreviewStream stream_;
    std::optional<tcp::Endpoint> foundAddress_;  // endpoint_ looked up
    std::uint64_t addressLookup_ = 0;            // the newest look-up; older answers are dropped
    AddressLookup lookUpAddress_;
    QTimer lookupRetry_;  // pending only after a failed look-up, while none runs
    std::chrono::milliseconds lookupRetryDelay_ = kFirstLookupRetry;
    Job worker_;
};

}  // namespace zephlora
