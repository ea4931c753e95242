#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "handoff/arrival_presenter.h"
#include "handoff/live_drag_presenter.h"
#include "media/video_presenter.h"
#include "media/youtube_handoff.h"
#include "platform/dnssd.h"
#include "platform/job.h"
#include "platform/tcp.h"
#include "protocol/connection_gate.h"
#include "protocol/incoming_transfer.h"
#include "protocol/received_file.h"
#include "protocol/receiver_pairing.h"
#include "protocol/uuid.h"
#include "receiver/incoming_progress.h"
#include "sender/mac_sender.h"
#include "shelf/shelf_storage.h"

namespace zephlora {

// The application's central object: keeps this computer's pairing, listens for peers, puts
// every arrival on the Shelf and reports failures as one line of notice. Lives on the main
// thread; transfers run on worker threads and report back to it.
class Receiver : public QObject {
    Q_OBJECT
    Q_PROPERTY(ConnectionState connectionState READ connectionState NOTIFY connectionChanged)
    Q_PROPERTY(QString connectionText READ connectionText NOTIFY connectionChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(QString folder READ folder NOTIFY folderChanged)
    Q_PROPERTY(bool hasPairing READ hasPairing NOTIFY pairingChanged)
    // This computer's pairing code, for the pairing screens only (copy, QR); never logged.
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY pairingChanged)
    Q_PROPERTY(bool hasListener READ hasListener NOTIFY connectionChanged)
    Q_PROPERTY(bool standingBy READ standingBy NOTIFY connectionChanged)

public:
    // Capitalised, as QML reads enum values by name only when they are.
    enum class ConnectionState { Unavailable, Starting, Ready };
    Q_ENUM(ConnectionState)

    struct Connection {
        using State = ConnectionState;
        State state = State::Starting;
        QString text;  // why it is unavailable
        friend bool operator==(const Connection&, const Connection&) = default;
    };

    static constexpr int kMaxActiveReceives = 4;
    // Connections that have not yet shown they hold the pairing code; more push out the oldest.
    static constexpr int kMaxStrangers = 32;

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Options {
        std::uint16_t port = 0;  // 0: any free port
        bool startImmediately = true;
        // Dates the arrivals.
        Clock clock = [] { return std::chrono::system_clock::now(); };
    };

    explicit Receiver(Options options, QObject* parent = nullptr);
    explicit Receiver(QObject* parent = nullptr) : Receiver(Options{}, parent) {}
    ~Receiver() override;

    const Connection& connection() const { return connection_; }
    ConnectionState connectionState() const { return connection_.state; }
    QString connectionText() const { return connection_.text; }
    QString notice() const { return notice_; }
    QString folder() const { return folder_; }
    const std::optional<ReceiverPairing>& pairing() const { return pairing_; }
    const std::vector<ShelfItem>& shelf() const { return shelf_; }
    const std::set<Uuid>& placing() const { return placing_; }
    const ShelfStorage& storage() const { return storage_; }
    // Transfers from paired senders in progress.
    int activeReceives() const { return static_cast<int>(gate_->admitted()); }
    // Connections still to prove they hold the pairing code.
    int strangers() const { return static_cast<int>(gate_->strangers()); }
    // Transfers whose header was accepted and that have not ended, by transfer number.
    const std::map<std::uint64_t, IncomingProgress>& incoming() const { return incoming_; }
    // The port the listener is bound to, 0 before it is.
    std::uint16_t port() const { return port_; }
    // Which mDNS stack advertises this receiver, once it does.
    std::optional<dnssd::BackendKind> advertisingBackend() const;

    // The send controllers: the phone paired with this computer, paired computers, the
    // Windows PC.
    MacSender& sender() { return sender_; }
    MacSender& macSender() { return macSender_; }
    MacSender& windowsSender() { return windowsSender_; }
    // Shows the send window of a destination.
    Q_INVOKABLE void showSendWindow(zephlora::MacSender::Destination destination);

    // Creates and starts the listener unless one exists or the Receiver stands by.
    Q_INVOKABLE void start();
    // Does not listen, because another process receives for this user; `why` says so, and
    // start() does nothing until resume(). The Shelf still follows what that process puts on it.
    void standBy(const QString& why);
    // Ends standing by and starts.
    void resume();
    bool standingBy() const { return !standBy_.isEmpty(); }
    Q_INVOKABLE void reloadShelf();
    // Brings the list in line with the Shelf folder, which other processes of this user change
    // too (a terminal receive, shelf save, shelf trash): reads the receipts of new items only,
    // off the main thread. Runs by itself shortly after the folder changes.
    void syncShelf();
    // Lists an item just added to the storage, in its place among the others (newest first).
    void insertItem(ShelfItem item);
    Q_INVOKABLE void dismissNotice();
    Q_INVOKABLE void setNotice(const QString& notice);

    bool hasPairing() const { return pairing_.has_value(); }
    QString pairingCode() const;
    bool hasListener() const { return listener_ != nullptr; }
    // Opens a received video link in the default browser at its start time.
    void openYouTube(const YouTubeHandoff& link);
    // The window that plays received videos; none on the command line.
    void setVideo(VideoPresenter* video) { video_ = video; }
    // The panels that announce arrivals and show a peer's live drag. The Receiver owns them;
    // the command line has none.
    void setPanels(std::unique_ptr<ArrivalPresenter> arrival,
                   std::unique_ptr<LiveDragPresenter> liveDrag);
    ArrivalPresenter* arrival() const { return arrival_.get(); }
    LiveDragPresenter* liveDrag() const { return liveDrag_.get(); }

    // The Shelf actions by item id (upper-case UUID text), for the window.
    Q_INVOKABLE void saveItem(const QString& id, bool open);
    Q_INVOKABLE void trashItem(const QString& id);
    Q_INVOKABLE void placedItem(const QString& id, const QString& path);
    Q_INVOKABLE void playFromHandoff(const QString& id);
    Q_INVOKABLE void showSaveFolder();
    Q_INVOKABLE void setSaveFolder(const QString& path);
    // Ends listening and cancels every transfer in flight; each removes what it had staged.
    void shutdown();

    // Shelf actions. Save copies the item into `folder` under a free name and drops it from the
    // Shelf; trash moves its content to the desktop's Trash. Both run in the background and do
    // nothing for an item that is not listed or already being saved or trashed.
    void save(const Uuid& id, bool open = false);
    void moveToTrash(const Uuid& id);
    // Drops an item that now lives at `url`. False, with the notice set, when it could not.
    bool didPlace(const ShelfItem& item, const std::filesystem::path& url);
    const ShelfItem* findItem(const Uuid& id) const;

signals:
    void connectionChanged();
    void noticeChanged();
    void folderChanged();
    void pairingChanged();
    // The Shelf changed: every change emits this, after itemInserted or itemRemoved for a
    // single row, or alone when the whole list was read again.
    void shelfChanged();
    void itemInserted(int row);
    void itemRemoved(int row);
    void shelfReloaded();
    void placingChanged();
    // One arrival, after its item was listed.
    void itemArrived(const zephlora::ReceivedFile& file);
    // One event of a peer's live preview, on its way to the live drag panel.
    void previewEvent(const zephlora::DragPreviewEvent& event);
    // The same arrival as the Shelf item it became (upper-case id) and the peer that sent it,
    // as a person knows it ("192.168.1.5").
    void itemArrivedFrom(const QString& id, const QString& sender);
    // The end of a save or a trash. `success` is the whole action: copied (or trashed) and off
    // the Shelf; failures set `notice`. `path` is the saved copy, also when the item could not
    // leave the Shelf afterwards.
    void actionFinished(const zephlora::Uuid& id, bool success, const QString& path);
    // `incoming` changed: a transfer began, moved on (a few times a second at most) or ended.
    void incomingChanged();
    void incomingProgress(const zephlora::IncomingProgress& progress);
    // A transfer that had begun failed; `text` says why.
    void incomingFailed(const zephlora::IncomingProgress& progress, const QString& text);

private:
    void setConnection(Connection connection);
    void accept(std::shared_ptr<tcp::Connection> connection, const ReceiverPairing& pairing);
    void transferEnded(std::uint64_t id);
    void incomingStarted(IncomingProgress progress);
    void pollIncoming();
    std::optional<IncomingProgress> takeIncoming(std::uint64_t id);
    void arrived(const ReceivedFile& file);
    void previewed(const DragPreviewEvent& event);
    void listenerStateChanged(std::uint64_t listener, const dnssd::AdvertiserState& state);
    void stopListening();
    void setPlacing(const Uuid& id, bool placing);
    void openSaved(const ShelfItem& item, const std::filesystem::path& url);
    void removeFromShelf(const Uuid& id);
    void watchShelf();

    Connection connection_;
    QString notice_;
    QString folder_;
    std::optional<ReceiverPairing> pairing_;
    std::vector<ShelfItem> shelf_;
    std::set<Uuid> placing_;
    ShelfStorage storage_;
    VideoPresenter* video_ = nullptr;
    std::unique_ptr<ArrivalPresenter> arrival_;
    std::unique_ptr<LiveDragPresenter> liveDrag_;
    Options options_;
    MacSender sender_{MacSender::Destination::Duo};
    MacSender macSender_{MacSender::Destination::Mac};
    MacSender windowsSender_{MacSender::Destination::Windows};

    std::unique_ptr<tcp::Listener> listener_;
    std::unique_ptr<dnssd::ServiceAdvertiser> advertiser_;
    std::uint64_t listenerGeneration_ = 0;
    Job acceptLoop_;
    std::uint16_t port_ = 0;
    std::shared_ptr<Transfer::ConnectionGate> gate_ =
        std::make_shared<Transfer::ConnectionGate>(kMaxActiveReceives, kMaxStrangers);
    std::uint64_t nextTransferId_ = 0;
    // A transfer's bytes so far, written by its thread and read by pollIncoming.
    struct Running {
        std::shared_ptr<Transfer::ByteCounter> received;
        Job job;  // last, so it is waited for before the counter goes
    };
    std::map<std::uint64_t, Running> transfers_;
    std::map<std::uint64_t, IncomingProgress> incoming_;
    QTimer incomingPoll_;
    QString standBy_;
    QFileSystemWatcher shelfWatch_;
    QTimer shelfSync_;
    bool shelfSyncRunning_ = false;
    bool shelfSyncAgain_ = false;
};

}  // namespace zephlora
