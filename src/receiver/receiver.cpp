/*
 * Runs the receiving side of the app on the Qt main thread. start loads the pairing, clears
 * leftovers, opens a TCP listener and advertises a DNS-SD service named after the pairing. A Job
 * accepts connections and posts each one back to accept. accept starts a Job per connection that
 * receives into shelf storage. That Job reports its progress through a shared counter, which a 250
 * ms timer polls. When it finishes, the arrival is added to the shelf and presented. The shelf
 * list is also resynchronised from disk through a debounced directory watcher and a background
 * scan. Save and trash run in the background, with placing_ blocking a second action on the same
 * item.
 */
#include "receiver/receiver.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "handoff/preview_log.h"
#include "platform/background.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/job.h"
#include "platform/main_thread.h"
#include "platform/workspace.h"
#include "protocol/incoming_transfer.h"
#include "protocol/private_files.h"
#include "protocol/wire_constants.h"

namespace zephlora {

namespace {

// "::ffff:192.168.1.5 port 50512" as a person knows the peer: "192.168.1.5".
QString peerHost(const std::string& address) {
    // With no " port " in the address, find returns npos and the whole string is kept.
    QString host = QString::fromStdString(address.substr(0, address.find(" port ")));
    // "::ffff:" is the 7-character prefix of an IPv4-mapped IPv6 address; dropping it leaves the
    // plain IPv4 form.
    if (host.startsWith(QStringLiteral("::ffff:")))
        host.remove(0, 7);
    return host;
}

QString describe(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

QString defaultFolder() {
    QSettings settings;
    // A stored folder wins; only an empty or absent setting falls back to Downloads/zephlora.
    const QString stored = settings.value(QStringLiteral("receiveFolder")).toString();
    if (!stored.isEmpty())
        return stored;
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) +
           QStringLiteral("/zephlora");
}

// Runs one preview event's handling on the main thread and waits until it ran there, so that a
// peer sending faster than the screen draws is slowed by its own connection instead of piling
// events up; a stopped transfer stops waiting.
void handOver(std::function<void()> handle, std::stop_token stop) {
    struct Handled {
        std::mutex mutex;
        std::condition_variable_any done;
        bool finished = false;
    };
    // Shared ownership keeps the flag alive for the posted task even if the waiting thread gives
    // up on a stop and returns first.
    auto handled = std::make_shared<Handled>();
    postToMainThread([handle = std::move(handle), handled] {
        handle();
        // The lock is taken only after handle ran, so handle itself never runs under the mutex.
        std::lock_guard lock(handled->mutex);
        handled->finished = true;
        handled->done.notify_all();
    });
    std::unique_lock lock(handled->mutex);
    // condition_variable_any accepts the stop_token, so the wait ends either when the main thread
    // finished or when the transfer is stopped.
    handled->done.wait(lock, stop, [&] { return handled->finished; });
}

}  // namespace

Receiver::Receiver(Options options, QObject* parent) : QObject(parent), options_(options) {
    // Progress bars read the byte counters at this rate instead of the transfer thread posting
    // every chunk.
    incomingPoll_.setInterval(std::chrono::milliseconds(250));
    connect(&incomingPoll_, &QTimer::timeout, this, &Receiver::pollIncoming);
    try {
        // On failure the root stays empty: the shelf is neither loaded nor watched here, and start
        // tries the path again.
        storage_.root = private_files::dataDirectory() / "Shelf";
    } catch (const std::exception& error) {
        setNotice(describe(error));
    }
    storage_.receiptName = "receipt.json";
    folder_ = defaultFolder();
    if (!storage_.root.empty())
        reloadShelf();
    // Changes come in bursts (an item's folder appears, then its removal of the pending name):
    // one look after they settle.
    shelfSync_.setSingleShot(true);
    shelfSync_.setInterval(50);
    connect(&shelfSync_, &QTimer::timeout, this, &Receiver::syncShelf);
    // Each change restarts the single-shot timer, so a burst of changes less than 50 ms apart
    // yields one syncShelf.
    connect(&shelfWatch_, &QFileSystemWatcher::directoryChanged, &shelfSync_,
            qOverload<>(&QTimer::start));
    watchShelf();
    if (options_.startImmediately)
        start();
}

void Receiver::showSendWindow(MacSender::Destination destination) {
    switch (destination) {
        case MacSender::Destination::Duo:
            sender_.show();
            return;
        case MacSender::Destination::Windows:
            windowsSender_.show();
            return;
        case MacSender::Destination::Mac:
            macSender_.show();
            return;
    }
}

Receiver::~Receiver() {
    shutdown();
}

// Empty while not advertising, whether never started, standing by or torn down after a failure.
std::optional<dnssd::BackendKind> Receiver::advertisingBackend() const {
    if (!advertiser_)
        return std::nullopt;
    return advertiser_->backend()->kind();
}

void Receiver::stopListening() {
    // The accept loop holds a raw pointer to the listener, so the listener is closed before the
    // wait and reset only after the loop has ended.
    advertiser_.reset();  // withdraws the service
    if (listener_)
        listener_->close();
    acceptLoop_.wait();
    listener_.reset();
}

void Receiver::shutdown() {
    stopListening();
    // Every job is asked to stop before any is joined, so they wind down together rather than one
    // after another.
    for (auto& [id, transfer] : transfers_)
        transfer.job.requestStop();
    transfers_.clear();  // joins: every transfer has cleaned up its staging entry
}

void Receiver::setConnection(Connection connection) {
    // An unchanged state emits nothing, so listeners see one signal per real change; the same
    // holds for setNotice.
    if (connection_ == connection)
        return;
    connection_ = std::move(connection);
    emit connectionChanged();
}

void Receiver::setNotice(const QString& notice) {
    if (notice_ == notice)
        return;
    notice_ = notice;
    emit noticeChanged();
}

QString Receiver::pairingCode() const {
    return pairing_ ? QString::fromStdString(pairing_->code()) : QString();
}

void Receiver::dismissNotice() {
    setNotice({});
}

void Receiver::reloadShelf() {
    try {
        // A failed load leaves the previous list in place and only sets a notice.
        shelf_ = storage_.load();
        emit shelfReloaded();
        emit shelfChanged();
    } catch (const std::exception& error) {
        setNotice(describe(error));
    }
}

void Receiver::watchShelf() {
    // Only the one root folder is watched, and it is added only once; a missing root is added on a
    // later sync.
    if (storage_.root.empty() || !shelfWatch_.directories().isEmpty())
        return;
    shelfWatch_.addPath(QString::fromStdString(storage_.root.string()));
}

void Receiver::syncShelf() {
    if (storage_.root.empty())
        return;
    watchShelf();  // the folder may have been made since
    // Only one background scan runs at a time; a change during it is remembered and triggers one
    // more scan when it completes.
    if (shelfSyncRunning_) {
        shelfSyncAgain_ = true;  // the running look may have missed this change
        return;
    }
    shelfSyncRunning_ = true;
    // A snapshot of the ids on the list now; the scan loads only items outside it, and only these
    // can be judged removed.
    std::set<Uuid> known;
    for (const auto& item : shelf_)
        known.insert(item.id);
    struct Found {
        std::set<Uuid> present;
        std::vector<ShelfItem> added;
    };
    // The background lambda gets its own copy and never touches members off the main thread.
    const ShelfStorage storage = storage_;
    runInBackground(
        this,
        [storage, known] {
            Found found;
            for (const auto& entry : storage.list()) {
                found.present.insert(entry.id);
                if (!known.contains(entry.id)) {
                    // An entry that does not load as an item is counted present but not added.
                    if (auto item = storage.loadItem(entry))
                        found.added.push_back(std::move(*item));
                }
            }
            return found;
        },
        [this, known](std::exception_ptr error, std::optional<Found> found) {
            shelfSyncRunning_ = false;
            if (error) {
                setNotice(zephlora::describe(error));
            } else {
                // Only items the list held when the look began can be found gone: an arrival
                // put on it since stays.
                for (const auto& id : known) {
                    if (!found->present.contains(id))
                        removeFromShelf(id);
                }
                // insertItem ignores ids already listed, so an item that arrived through accept
                // during the scan is not listed twice.
                for (auto& item : found->added)
                    insertItem(std::move(item));
            }
            // Clears the flag and runs another scan if a change came in while this one ran.
            if (std::exchange(shelfSyncAgain_, false))
                syncShelf();
        });
}

void Receiver::standBy(const QString& why) {
    // A non-empty reason also blocks start through standingBy() until resume clears it.
    standBy_ = why.isEmpty() ? QStringLiteral("Standing by") : why;
    stopListening();
    setConnection({Connection::State::Unavailable, standBy_});
}

void Receiver::resume() {
    standBy_.clear();
    start();
}

void Receiver::insertItem(ShelfItem item) {
    if (findItem(item.id) != nullptr)
        return;
    // Inserts before the first item received at or before this one. With times [30, 20, 10], an
    // item at 25 goes to row 1; on a tie it goes above the older equal entry.
    const auto place = std::find_if(shelf_.begin(), shelf_.end(), [&item](const ShelfItem& other) {
        return other.receipt.receivedAt <= item.receipt.receivedAt;
    });
    const int row = static_cast<int>(place - shelf_.begin());
    shelf_.insert(place, std::move(item));
    emit itemInserted(row);
    emit shelfChanged();
}

void Receiver::start() {
    // A no-op while a listener exists or while standing by, so calling start repeatedly is
    // harmless.
    if (listener_ || standingBy())
        return;
    setConnection({Connection::State::Starting, {}});
    try {
        // Retries the data directory if the constructor could not resolve it; a failure here lands
        // in the catch and shows as Unavailable.
        if (storage_.root.empty())
            storage_.root = private_files::dataDirectory() / "Shelf";
        // A stored pairing is never replaced: an unreadable file is an error, not a reason to
        // make a new one and silently unpair every sender.
        ReceiverPairing pairing = private_files::loadOrCreateOwnPairing();
        // What receivers, saves and senders that were killed left behind; work that a live
        // process still holds is left alone.
        storage_.sweepLeftovers();
        ShelfStorage::sweepSaveLeftovers(folder_.toStdString());
        sweepStagingFolders();
        listener_ = std::make_unique<tcp::Listener>(options_.port);
        // The port the listener actually bound is what gets advertised.
        port_ = listener_->port();
        if (!pairing_ || !(*pairing_ == pairing)) {
            pairing_ = pairing;
            emit pairingChanged();
        }
        tcp::Listener* listener = listener_.get();
        QPointer<Receiver> self(this);
        // Each start gets a new generation. The advertiser callback carries it, so states from an
        // earlier advertiser are ignored by listenerStateChanged.
        const std::uint64_t generation = ++listenerGeneration_;
        // Accepting blocks, so it runs off the main thread. Each connection is handed to the main
        // thread, and it is cancelled if the receiver is gone by then.
        acceptLoop_ = Job::run([listener, self, pairing] {
            while (auto connection = listener->accept()) {
                postToMainThread([self, connection, pairing] {
                    if (self) {
                        self->accept(connection, pairing);
                    } else {
                        connection->cancel();
                    }
                });
            }
        });
        // The service is named after the pairing, so senders that hold it can find us.
        advertiser_ = std::make_unique<dnssd::ServiceAdvertiser>(
            std::string(kDesktopServiceType), pairing.serviceName(), port_,
            [self, generation](const dnssd::AdvertiserState& state) {
                if (self)
                    self->listenerStateChanged(generation, state);
            });
        // The sending side uses the same pairing as the one advertised.
        sender_.setPairing(pairing);
        sender_.updateEndpoints();
        sender_.startBrowsing();
    } catch (const std::exception& error) {
        // Undoes whatever part of the setup already happened before reporting the error.
        stopListening();
        setConnection({Connection::State::Unavailable, describe(error)});
    }
}

void Receiver::listenerStateChanged(std::uint64_t listener, const dnssd::AdvertiserState& state) {
    // Ignores states from an older generation and any that come after listening stopped.
    if (listener != listenerGeneration_ || !listener_)
        return;  // a replaced listener
    using Kind = dnssd::AdvertiserState::Kind;
    switch (state.kind) {
        case Kind::registering:
            return;
        case Kind::registered:
            setConnection({Connection::State::Ready, {}});
            return;
        case Kind::waiting:
            // Kept: it becomes ready by itself when the network allows.
            setConnection({Connection::State::Unavailable, QString::fromStdString(state.message)});
            return;
        case Kind::collision:
        case Kind::failed:
            // Unlike waiting, these give up on the listener, and any live drag panel is reset.
            stopListening();
            setConnection({Connection::State::Unavailable, QString::fromStdString(state.message)});
            if (liveDrag_)
                liveDrag_->reset(false);
            return;
    }
}

void Receiver::accept(std::shared_ptr<tcp::Connection> connection, const ReceiverPairing& pairing) {
    // Only a connection whose first sealed frame opens counts against the transfers; until then
    // it is a stranger, and strangers have a bound of their own.
    const auto gate = gate_;
    // The ticket is released by the job's scope guard on every exit, including a throw.
    const Transfer::ConnectionGate::Ticket ticket = gate->enter(connection);
    qCDebug(lcPreview, "receiver: connection from %s",
            qUtf8Printable(peerHost(connection->peerAddress())));
    // Transfer ids only increase and are never reused within a process.
    const std::uint64_t id = nextTransferId_++;
    QPointer<Receiver> self(this);
    const ShelfStorage storage = storage_;
    const Clock clock = options_.clock;
    // The entry exists before the job starts, so incomingStarted and pollIncoming can find it as
    // soon as the job reports.
    Running& running = transfers_[id];
    // The transfer thread adds to this counter as bytes arrive, and pollIncoming reads it from the
    // main thread.
    running.received = std::make_shared<Transfer::ByteCounter>(0);
    struct Arrival {
        std::optional<ReceivedFile> received;
        std::optional<ShelfItem> added;
        QString sender;
    };
    running.job = Job::start(
        this,
        [self, id, connection, pairing, storage, clock, gate, ticket,
         counter = running.received](std::stop_token stop) {
            const auto leave = qScopeGuard([&gate, ticket] { gate->leave(ticket); });
            Arrival arrival;
            arrival.sender = peerHost(connection->peerAddress());
            Transfer::IncomingOptions options;
            options.stop = stop;
            // Every receiver shows live previews, so it offers them in its challenge.
            options.previewConsumer = [self, stop](const DragPreviewEvent& event) {
                handOver(
                    [self, event] {
                        if (self)
                            self->previewed(event);
                    },
                    stop);
            };
            // A fifth paired sender is closed at once, without a reply.
            options.admit = [&gate, ticket] {
                const bool admitted = gate->admit(ticket);
                if (!admitted)
                    qCDebug(lcPreview, "receiver: too many senders at once; one closed");
                return admitted;
            };
            options.received = counter;
            // Posts the accepted header to the main thread as progress starting at 0 bytes.
            options.started = [self, id, sender = arrival.sender](
                                  const std::string& name, std::int64_t byteCount, bool isFolder) {
                IncomingProgress progress{
                    id, QString::fromStdString(name), sender, 0, byteCount, isFolder};
                postToMainThread([self, progress] {
                    if (self)
                        self->incomingStarted(progress);
                });
            };
            // arrival.added is set only if the storage callback ran, which the finish handler
            // requires together with a received file.
            arrival.received = Transfer::receiveTransfer(
                connection, pairing.secret, storage.root,
                [&storage, &clock, &added = arrival.added](const std::filesystem::path& staged,
                                                           const ReceivedFile& file) {
                    added = storage.add(staged, file, clock());
                    return added->payloadURL();
                },
                options);
            return arrival;
        },
        [this, id, host = peerHost(connection->peerAddress())](const std::exception_ptr& failure,
                                                               std::optional<Arrival> arrival) {
            // The running entry is removed first, so pollIncoming no longer reads the counter of
            // an ended transfer.
            transferEnded(id);
            const auto began = takeIncoming(id);
            if (failure) {
                // Rethrowing sorts the failure by type: a cipher failure stays silent, and any
                // other failure sets a notice. incomingFailed is emitted only for failures after a
                // header was accepted.
                try {
                    std::rethrow_exception(failure);
                } catch (const crypto::CipherError&) {
                    // A peer without the secret leaves no trace.
                    qCDebug(lcPreview, "receiver: a connection from %s did not hold our secret",
                            qUtf8Printable(host));
                } catch (const std::exception& error) {
                    if (began)
                        emit incomingFailed(*began, describe(error));
                    setNotice(describe(error));
                }
                return;
            }
            if (arrival->received && arrival->added) {
                setNotice({});
                insertItem(*arrival->added);
                emit itemArrived(*arrival->received);
                emit itemArrivedFrom(QString::fromStdString(arrival->added->id.upper()),
                                     arrival->sender);
                arrived(*arrival->received);
            }
        });
}

void Receiver::setPanels(std::unique_ptr<ArrivalPresenter> arrival,
                         std::unique_ptr<LiveDragPresenter> liveDrag) {
    arrival_ = std::move(arrival);
    liveDrag_ = std::move(liveDrag);
}

void Receiver::previewed(const DragPreviewEvent& event) {
    emit previewEvent(event);
    if (liveDrag_)
        liveDrag_->handle(event);
}

void Receiver::incomingStarted(IncomingProgress progress) {
    // A start posted from a transfer that already ended is dropped.
    if (!transfers_.contains(progress.transfer))
        return;  // already ended
    incoming_[progress.transfer] = progress;
    if (!incomingPoll_.isActive())
        incomingPoll_.start();
    emit incomingProgress(progress);
    emit incomingChanged();
}

void Receiver::pollIncoming() {
    bool changed = false;
    for (auto& [id, progress] : incoming_) {
        const auto transfer = transfers_.find(id);
        if (transfer == transfers_.end())
            continue;
        const std::int64_t done = transfer->second.received->load(std::memory_order_relaxed);
        // Emits only for transfers whose count moved since the last tick.
        if (done == progress.bytesDone)
            continue;
        progress.bytesDone = done;
        changed = true;
        emit incomingProgress(progress);
    }
    if (changed)
        emit incomingChanged();
}

std::optional<IncomingProgress> Receiver::takeIncoming(std::uint64_t id) {
    const auto found = incoming_.find(id);
    if (found == incoming_.end())
        return std::nullopt;
    IncomingProgress progress = found->second;
    incoming_.erase(found);
    // The poll runs only while some transfer has shown progress.
    if (incoming_.empty())
        incomingPoll_.stop();
    emit incomingChanged();
    return progress;
}

void Receiver::arrived(const ReceivedFile& file) {
    if (arrival_)
        arrival_->show(file);
    // A received video link opens in the browser and nothing else happens for it; a video that
    // was playing on the sender goes on playing here; a paused one waits for Play from Handoff.
    const std::filesystem::path url = file.url;
    // Reading the shortcut file happens in the background. If it fails or holds no link, the
    // result is empty and the playback check runs instead.
    runInBackground(
        this, [url] { return YouTubeHandoff::fromShortcutFile(url); },
        [this, file](std::exception_ptr, std::optional<std::optional<YouTubeHandoff>> link) {
            if (link && *link) {
                openYouTube(**link);
                return;
            }
            if (file.playback && file.playback->wasPlaying && video_) {
                video_->play(QString::fromStdString(file.url.string()), file.playback);
            }
        });
}

void Receiver::openYouTube(const YouTubeHandoff& link) {
    if (!workspace::openUrl(QUrl(QString::fromStdString(link.watchURL())))) {
        setNotice(QStringLiteral("Couldn\u2019t open YouTube. The link is on the Shelf."));
    }
}

void Receiver::transferEnded(std::uint64_t id) {
    auto found = transfers_.find(id);
    if (found != transfers_.end()) {
        // The job posted this as its last act; waiting only lets its thread return.
        found->second.job.wait();
        transfers_.erase(found);
    }
}

const ShelfItem* Receiver::findItem(const Uuid& id) const {
    for (const auto& item : shelf_) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

void Receiver::setPlacing(const Uuid& id, bool placing) {
    // insert reports whether the id was new and erase how many it removed, so placingChanged fires
    // only on a real change.
    const bool changed = placing ? placing_.insert(id).second : placing_.erase(id) > 0;
    if (changed)
        emit placingChanged();
}

void Receiver::removeFromShelf(const Uuid& id) {
    const auto found = std::find_if(shelf_.begin(), shelf_.end(),
                                    [&id](const ShelfItem& item) { return item.id == id; });
    if (found == shelf_.end())
        return;
    const int row = static_cast<int>(found - shelf_.begin());
    shelf_.erase(found);
    emit itemRemoved(row);
    emit shelfChanged();
}

void Receiver::save(const Uuid& id, bool open) {
    const ShelfItem* found = findItem(id);
    // An unknown item, or one with a save or trash already running, is ignored.
    if (found == nullptr || placing_.contains(id))
        return;
    // A copy, since the shelf may change before the background work ends and found would then
    // dangle.
    const ShelfItem item = *found;
    setPlacing(id, true);
    const ShelfStorage storage = storage_;
    const std::filesystem::path destination = folder_.toStdString();
    runInBackground(
        this, [storage, item, destination] { return storage.saveCopy(item, destination); },
        [this, item, open](std::exception_ptr error, std::optional<std::filesystem::path> url) {
            bool placed = false;
            if (error) {
                setNotice(zephlora::describe(error));
            } else {
                // didPlace takes the item off the shelf first; opening uses the saved path.
                placed = didPlace(item, *url);
                if (open)
                    openSaved(item, *url);
            }
            setPlacing(item.id, false);
            // On error there is no path, so an empty string is reported.
            emit actionFinished(item.id, placed,
                                url ? QString::fromStdString(url->string()) : QString());
        });
}

void Receiver::moveToTrash(const Uuid& id) {
    const ShelfItem* found = findItem(id);
    if (found == nullptr || placing_.contains(id))
        return;
    const ShelfItem item = *found;
    setPlacing(id, true);
    const ShelfStorage storage = storage_;
    runInBackground(
        this, [storage, item] { storage.trash(item); },
        [this, item](std::exception_ptr error) {
            if (error) {
                setNotice(zephlora::describe(error));
            } else {
                // Any video window showing the item's payload is closed before the item leaves the
                // list.
                if (video_)
                    video_->close(QString::fromStdString(item.payloadURL().string()));
                removeFromShelf(item.id);
                setNotice({});
            }
            setPlacing(item.id, false);
            emit actionFinished(item.id, !error, {});
        });
}

void Receiver::openSaved(const ShelfItem& item, const std::filesystem::path& url) {
    const QString path = QString::fromStdString(url.string());
    // Items with stored playback go to the video player; anything else is opened through the
    // workspace.
    if (item.receipt.playback) {
        // didPlace moved a window showing this item along with it; a video already playing
        // there is not started a second time.
        if (video_ && !video_->isShowing(path))
            video_->play(path, item.receipt.playback);
        return;
    }
    if (!workspace::openUrl(QUrl::fromLocalFile(path))) {
        setNotice(QStringLiteral("Saved ") + QString::fromStdString(url.filename().string()) +
                  QStringLiteral(". No application could open it."));
    }
}

bool Receiver::didPlace(const ShelfItem& item, const std::filesystem::path& url) {
    // An item already gone from the shelf counts as placed.
    if (findItem(item.id) == nullptr)
        return true;
    if (video_) {
        // The window is moved to the new path before the shelf copy is removed, so it keeps
        // showing the item.
        video_->relocate(QString::fromStdString(item.payloadURL().string()),
                         QString::fromStdString(url.string()));
    }
    try {
        // If removal fails, the item stays on the shelf and the placement is reported as failed.
        storage_.remove(item);
    } catch (const std::exception& error) {
        setNotice(describe(error));
        return false;
    }
    removeFromShelf(item.id);
    setNotice({});
    return true;
}

namespace {
std::optional<Uuid> idFrom(const QString& text) {
    // Either letter case parses, so ids from QML need not be upper-case.
    return Uuid::parse(text.toStdString());
}
}  // namespace

void Receiver::saveItem(const QString& id, bool open) {
    if (auto uuid = idFrom(id))
        save(*uuid, open);
}

void Receiver::trashItem(const QString& id) {
    if (auto uuid = idFrom(id))
        moveToTrash(*uuid);
}

void Receiver::placedItem(const QString& id, const QString& path) {
    const auto uuid = idFrom(id);
    const ShelfItem* item = uuid ? findItem(*uuid) : nullptr;
    // Passed as a copy, since didPlace erases the shelf entry that item points into.
    if (item != nullptr)
        didPlace(ShelfItem(*item), path.toStdString());
}

void Receiver::playFromHandoff(const QString& id) {
    const auto uuid = idFrom(id);
    const ShelfItem* item = uuid ? findItem(*uuid) : nullptr;
    if (item == nullptr)
        return;
    // A stored position is used only with a non-negative value and a positive timescale; otherwise
    // the video plays with no position.
    std::optional<PlaybackPosition> position;
    if (const auto& stored = item->receipt.playback;
        stored && stored->value >= 0 && stored->timescale > 0) {
        // Asked for by the user, so it always plays, even from a paused handoff.
        position = PlaybackPosition{stored->value, stored->timescale, true};
    }
    if (video_)
        video_->play(QString::fromStdString(item->payloadURL().string()), position);
}

void Receiver::showSaveFolder() {
    try {
        // The folder is created first so that opening it cannot fail for a folder that does not
        // exist yet.
        files::createDirectories(folder_.toStdString(), 0777, true);
    } catch (const std::exception& error) {
        setNotice(describe(error));
        return;
    }
    workspace::openUrl(QUrl::fromLocalFile(folder_));
}

void Receiver::setSaveFolder(const QString& path) {
    // An empty path or the current one changes nothing. A new path is stored under the key that
    // defaultFolder reads.
    if (path.isEmpty() || folder_ == path)
        return;
    folder_ = path;
    QSettings().setValue(QStringLiteral("receiveFolder"), path);
    emit folderChanged();
}

}  // namespace zephlora
