/*
 * Drives one send window. It finds the peer, prepares a single item on a worker thread, streams
 * drag previews of it and sends it over TCP. A dnssd browser feeds found services into
 * updateEndpoints, which matches them against the pairing and the saved computers to pick
 * endpoint_ and the set of ready ids. A generation counter drops callbacks from browsers that have
 * been replaced. Preparing and sending share worker_, which is joined before each reuse. Each job
 * posts its progress and results to the main thread through a QPointer, so they are skipped once
 * the sender is gone. The prepared item's snapshot belongs to the sender, which discards it on
 * replacement, on clear() and on destruction.
 */
#include "sender/mac_sender.h"

#include <QMimeDatabase>

#include <exception>

#include "handoff/preview_log.h"
#include "media/youtube_handoff.h"
#include "platform/background.h"
#include "platform/main_thread.h"
#include "protocol/outgoing_transfer.h"
#include "protocol/transfer_error.h"
#include "sender/peer_pairing.h"

namespace zephlora {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

tcp::Endpoint lookUpService(const dnssd::Instance& service) {
    // Blocks for up to five seconds, so its callers run it off the main thread: the send worker
    // and runInBackground in lookUpPreviewAddress.
    const dnssd::Endpoint found = dnssd::resolve(service, std::chrono::seconds(5));
    return tcp::Endpoint{found.host, found.port};
}

// A found service is only a hint; a peer that does not answer the look-up is as unreachable as
// one that does not answer the connection.
tcp::Endpoint resolveService(const dnssd::Instance& service) {
    try {
        return lookUpService(service);
    } catch (const std::system_error&) {
        // Only system_error is mapped to timedOut; any other exception passes through unchanged.
        throw TransferError(TransferError::Kind::timedOut);
    }
}

// A movie by its content type; a folder never is one, whatever its name.
bool isMovie(const TransferPayload& payload) {
    if (payload.isFolder())
        return false;
    // QMimeDatabase judges by the file's name and, if needed, its contents.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QString::fromStdString(payload.url.string()));
    return type.isValid() && type.name().startsWith(QStringLiteral("video/"));
}

// Used by send() when a position is given for something that is not a video.
const char* const kPlaybackNeedsVideo = "Only a video can be sent with a playing position.";

}  // namespace

// What the worker hands back to the main thread after preparing.
struct MacSender::Prepared {
    // Empty when the build threw; error then holds the exception's text.
    std::optional<TransferPayload> payload;
    QString error;
    ItemKind kind = ItemKind::file;
    bool drawsCard = false;  // a CardMaker was there when preparing began
    // Empty while drawsCard is true means the card could not be drawn, and finishPreparing rejects
    // the item.
    std::optional<CardMaker::Card> card;
    // The display's way of showing a movie's frames, handed to the player view as is.
    QVariant presentation;
};

MacSender::MacSender(Destination destination, QObject* parent)
    : QObject(parent), destination_(destination) {
    discoveryRetry_.setSingleShot(true);
    discoveryRetry_.setInterval(std::chrono::seconds(4));
    // Restarting means a fresh browser with a new generation, so late callbacks from the old one
    // are ignored.
    connect(&discoveryRetry_, &QTimer::timeout, this, [this] {
        browser_.reset();
        startBrowsing();
    });
    // No interval is set here: previewAddressFound starts the timer with the current backoff.
    // Passing false keeps the found address and the backoff as they are.
    lookupRetry_.setSingleShot(true);
    connect(&lookupRetry_, &QTimer::timeout, this, [this] { lookUpPreviewAddress(false); });
}

MacSender::~MacSender() {
    // The window (a child) goes first, while everything it shows (the player, too) is still
    // here.
    delete window_.data();
    // The list is copied because each deleted child removes itself from the live list. The player,
    // a child, goes here too.
    const QObjectList owned = children();
    qDeleteAll(owned);
    // Stop is requested before waiting. During preparing, the progress callback throws
    // operation_canceled at its next call, and the sender sees the stop token. Posted results then
    // find self null, and a prepare result discards its own payload.
    worker_.requestStop();
    joinWorker();
    // The prepared item's snapshot is ours alone; nothing else will remove it.
    if (item_)
        discard(item_->payload);
}

void MacSender::joinWorker() {
    worker_.wait();
}

void MacSender::setBusy(bool busy) {
    // Signals only on a real change.
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

void MacSender::setState(State state) {
    if (state_ == state)
        return;
    // message() follows the state. Comparing the text before and after keeps messageChanged for
    // visible changes only.
    const QString before = message();
    state_ = std::move(state);
    emit stateChanged();
    if (message() != before)
        emit messageChanged();
}

void MacSender::setMessage(QString text) {
    // Empty text resets to the resting phase with no outcome. Any other text shows as a failure.
    State state{.phase = restingPhase()};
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
    // The saving phase never shows a percentage. The empty and ready phases fall through to the
    // outcome, and with no outcome the text is empty.
    switch (state.phase) {
        case Phase::preparing:
            return running(QStringLiteral("Preparing ") + state.subject);
        case Phase::sending:
            return running(QStringLiteral("Sending to ") + state.target);
        case Phase::saving:
            return QStringLiteral("Saving on ") + state.target + QStringLiteral("\u2026");
        case Phase::empty:
        case Phase::ready:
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
    // The selected computer's name wins for every destination. A Mac destination without a
    // selection falls back to "Computer".
    if (const SavedMac* selected = macConnections_.selected())
        return fromStd(selected->name);
    switch (destination_) {
        case Destination::Duo:
            return QStringLiteral("iPhone");
        case Destination::Windows:
            return QStringLiteral("Windows PC");
        case Destination::Mac:
            break;
    }
    return QStringLiteral("Computer");
}

QString MacSender::windowTitle() const {
    return QStringLiteral("Send to ") + targetName();
}

QString MacSender::itemName() const {
    if (!item_)
        return {};
    if (item_->kind == ItemKind::link)
        return QStringLiteral("YouTube");
    return QString::fromStdString(item_->payload.url.filename().string());
}

QVariantList MacSender::computers() const {
    QVariantList list;
    for (const SavedMac& saved : macConnections_.recent) {
        // "ready" means the last match saw this computer among the found services.
        list.append(QVariantMap{
            {QStringLiteral("id"), QString::fromStdString(saved.pairing.id.upper())},
            {QStringLiteral("name"), fromStd(saved.name)},
            {QStringLiteral("ready"), availableMacIDs_.contains(saved.pairing.id)},
            {QStringLiteral("selected"), macConnections_.selectedID == saved.pairing.id},
        });
    }
    return list;
}

QString MacSender::hint() const {
    if (destination_ == Destination::Mac) {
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
    if (destination_ == Destination::Mac && macConnections_.selected() == nullptr) {
        return QStringLiteral("Choose a computer");
    }
    // "Ready" only means a found or typed endpoint exists; nothing has connected yet.
    return hasEndpoint() ? QStringLiteral("Ready") : QStringLiteral("Offline");
}

void MacSender::setManualAddress(std::optional<tcp::Endpoint> address) {
    if (manualAddress_ == address)
        return;
    manualAddress_ = std::move(address);
    // A typed address feeds the endpoint, the status and the preview address, so all three are
    // signalled.
    emit endpointChanged();
    emit statusChanged();
    emit previewAddressChanged();
}

void MacSender::startBrowsing() {
    if (browser_)
        return;
    // The generation is bumped before the browser exists, so a failure reported from the catch
    // below still matches browserGeneration_.
    const std::uint64_t generation = ++browserGeneration_;
    const std::string type(destination_ == Destination::Duo ? kPhoneServiceType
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
    // Results from an older browser, or arriving after browser_ was reset, are dropped.
    if (browser != browserGeneration_ || !browser_)
        return;
    setFoundServices(results);
}

void MacSender::setFoundServices(const std::vector<dnssd::Instance>& results) {
    discoveredEndpoints_ = peer_discovery::keyByName(results);
    updateEndpoints();
}

void MacSender::browserStateChanged(std::uint64_t browser, const dnssd::BrowserState& state) {
    if (browser != browserGeneration_)
        return;
    switch (state.kind) {
        case dnssd::BrowserState::Kind::failed:
        case dnssd::BrowserState::Kind::waiting:
            // Failing or waiting empties the found services, so the peer reads as offline until
            // browsing works again.
            discoveredEndpoints_.clear();
            updateEndpoints();
            if (destination_ == Destination::Mac) {
                // A Mac destination keeps its browser until the timer replaces it. Elsewhere, a
                // failed browser is dropped and only the next startBrowsing makes another; a
                // waiting one is kept.
                scheduleRestart();
            } else if (state.kind == dnssd::BrowserState::Kind::failed) {
                browser_.reset();
            }
            return;
        case dnssd::BrowserState::Kind::ready:
            // Once browsing works, any pending restart is called off.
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
    // A new endpoint makes the old preview address useless, so a fresh look-up starts at once.
    if (endpoint_ != found.endpoint) {
        endpoint_ = found.endpoint;
        lookUpPreviewAddress(true);
        emit endpointChanged();
    }
    if (availableMacIDs_ != found.availableMacIDs) {
        availableMacIDs_ = found.availableMacIDs;
        emit availableMacIDsChanged();
        emit computersChanged();
    }
    // wasReady is compared after both updates, so statusChanged fires only when readiness really
    // flips.
    if (wasReady != hasEndpoint())
        emit statusChanged();
}

void MacSender::loadPeers() {
    switch (destination_) {
        case Destination::Mac: {
            auto loaded = peer_pairing::loadConnections();
            if (!loaded) {
                setMessage(fromStd(loaded.message));
                return;
            }
            // A reloaded list is applied only when it differs and nothing is running; otherwise
            // the current target is kept. startBrowsing still runs and returns at once if a
            // browser exists.
            if (!(*loaded.value == macConnections_) && idle())
                applyConnections(*loaded.value);
            startBrowsing();
            return;
        }
        case Destination::Windows:
        case Destination::Duo:
            // The Windows pairing is read from disk only while none is held. A successful load
            // that holds no pairing leaves pairing_ empty, and the method returns below.
            if (!pairing_ && destination_ == Destination::Windows) {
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
    // pairing_ is set before updateEndpoints, since the match reads both it and the connections.
    // The title follows the selection through targetName().
    setPairing(selected ? std::optional(selected->pairing) : std::nullopt);
    if (window_)
        window_->setTitle(windowTitle());
    emit macConnectionsChanged();
    emit computersChanged();
    updateEndpoints();
    emit statusChanged();
}

void MacSender::saveConnections(const MacConnections& connections) {
    auto saved = peer_pairing::saveConnections(connections);
    if (!saved) {
        setMessage(fromStd(saved.message));
        return;
    }
    // What saveConnections returns is applied, not the argument. On failure nothing changes and
    // its message shows.
    applyConnections(*saved.value);
    setMessage({});
}

void MacSender::pairMac(const QString& name, const QString& code) {
    if (!idle())
        return;
    // On success the returned list is applied and the message cleared. A failure only shows its
    // message.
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
    // A new pairing gives the browser something to match. A browser that already exists is kept by
    // startBrowsing.
    setPairing(*paired.value);
    updateEndpoints();
    startBrowsing();
    setMessage({});
}

void MacSender::selectMac(const Uuid& id) {
    if (!idle())
        return;
    // Reselecting the current computer saves nothing.
    if (macConnections_.selectedID == id)
        return;
    // When selectMac returns no value, nothing is saved.
    if (auto changed = peer_pairing::selectMac(macConnections_, id))
        saveConnections(*changed);
}

void MacSender::selectMac(const QString& id) {
    // A string that is not a Uuid is ignored.
    if (const auto parsed = Uuid::parse(id.toStdString()))
        selectMac(*parsed);
}

void MacSender::forgetSelectedMac() {
    if (!idle())
        return;
    if (auto changed = peer_pairing::forgetSelectedMac(macConnections_))
        saveConnections(*changed);
}

void MacSender::show() {
    // The window is made once, from the factory. loadPeers runs on every show, so the saved list
    // is re-read from disk each time.
    if (!window_ && windowFactory_) {
        window_ = windowFactory_(*this);
        if (window_) {
            window_->setTitle(windowTitle());
            connect(window_, &SenderWindow::hidden, this, &MacSender::windowWillClose);
            // Making a player stalls the main thread for tens of milliseconds: better here,
            // with the window, than when a video is ready.
            readyPlayer();
        }
    }
    loadPeers();
    if (window_)
        window_->present();
}

bool MacSender::windowVisible() const {
    return window_ && window_->isVisible();
}

void MacSender::choose(bool folder) {
    // Choosing needs a window to attach the dialog to.
    if (!idle() || !window_ || !itemChooser_)
        return;
    QPointer<MacSender> self(this);
    itemChooser_(*window_, folder, [self](const QUrl& chosen) {
        // Cancelling gives an empty URL; anything but a local file is ignored.
        if (self && chosen.isLocalFile())
            self->prepareFile(chosen.toLocalFile().toStdString());
    });
}

void MacSender::pasteYouTubeLink() {
    if (!idle())
        return;
    std::optional<YouTubeHandoff> link;
    if (clipboard_) {
        const Copied copied = clipboard_();
        // A copied URL wins over plain text. Copying a link as a URL together with its title as
        // text sends the link.
        const QString text = !copied.urls.isEmpty() ? copied.urls.first().toString() : copied.text;
        if (!text.isEmpty())
            link = YouTubeHandoff::parseText(QStringView(text));
    }
    // With no clipboard, an empty clipboard or text that is not a link, the invalid-link message
    // shows.
    if (!link) {
        setMessage(QString::fromUtf8(
            YouTubeHandoff::ShareError(YouTubeHandoff::ShareError::invalidLink).what()));
        return;
    }
    prepareItem(QStringLiteral("YouTube"),
                [handoff = *link] { return YouTubeHandoff::stageLink(handoff); });
}

void MacSender::paste() {
    if (!idle())
        return;
    if (clipboard_) {
        // A local file wins. Otherwise the YouTube path runs, which shows its own message when
        // nothing fits.
        if (const auto file = firstLocalFile(clipboard_().urls)) {
            prepareFile(*file);
            return;
        }
    }
    pasteYouTubeLink();
}

std::optional<std::filesystem::path> MacSender::firstLocalFile(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return std::filesystem::path(url.toLocalFile().toStdString());
    }
    return std::nullopt;
}

bool MacSender::dropUrls(const QList<QUrl>& urls) {
    // Checks busy_ rather than idle(). prepareFile checks idle() again.
    if (busy_ || urls.isEmpty())
        return false;
    // Only the first dropped item counts; one that is no local file is ignored silently.
    if (urls.first().isLocalFile())
        prepareFile(urls.first().toLocalFile().toStdString());
    // true means the drop was taken, even when its first URL led to nothing.
    return true;
}

void MacSender::openFiles(const QList<QUrl>& urls) {
    const auto file = firstLocalFile(urls);
    if (!file)
        return;
    // The window is shown first, so the prepared card has somewhere to appear.
    show();
    prepareFile(*file);
}

void MacSender::prepareFile(const std::filesystem::path& path) {
    // "folder/" names its folder, not an empty last component.
    const std::filesystem::path item = path.has_filename() ? path : path.parent_path();
    // For example, "/tmp/photos/" becomes the item "/tmp/photos", named "photos".
    prepareItem(QString::fromStdString(item.filename().string()),
                [item](const StageProgress& progress) { return stageItem(item, progress); });
}

void MacSender::prepareItem(const QString& name, std::function<TransferPayload()> build) {
    // Adapts a builder that takes no progress. Its callback is never used.
    prepareItem(name, [build = std::move(build)](const StageProgress&) { return build(); });
}

void MacSender::prepareItem(const QString& name,
                            std::function<TransferPayload(const StageProgress& progress)> build) {
    if (!idle())
        return;
    setState({.phase = Phase::preparing, .subject = name});
    setBusy(true);
    // The previous job is waited for before worker_ is replaced by the next one.
    joinWorker();
    // Taken on the main thread, in the display's current colours. It is empty without a CardMaker,
    // and then no card is drawn.
    CardMaker::Draw draw = cardMaker_ ? cardMaker_->drawer() : CardMaker::Draw();
    QPointer<MacSender> self(this);
    worker_ = Job::run(
        [self, name, build = std::move(build), draw = std::move(draw)](std::stop_token stop) {
            Prepared prepared;
            prepared.drawsCard = static_cast<bool>(draw);
            int shown = 0;
            // Also the cancellation point: a requested stop throws operation_canceled, and the
            // catch below turns that into the error text.
            const StageProgress progress = [&](std::int64_t copied, std::int64_t total) {
                if (stop.stop_requested())
                    throw std::system_error(std::make_error_code(std::errc::operation_canceled));
                // Only rising values below 100 are posted. Copying 370 of 1000 bytes posts 37; a
                // later 37 is skipped. A total of 0 counts as 100, so no figure shows.
                const int percent = total > 0 ? static_cast<int>(copied * 100 / total) : 100;
                if (percent <= shown || percent >= 100)
                    return;
                shown = percent;
                postToMainThread([self, name, percent] {
                    // Dropped if, by the time it arrives, the sender has left preparing.
                    if (self && self->busy_ && self->state_.phase == Phase::preparing) {
                        self->setState(
                            {.phase = Phase::preparing, .percent = percent, .subject = name});
                    }
                });
            };
            try {
                prepared.payload = build(progress);
            } catch (const std::exception& e) {
                prepared.error = QString::fromUtf8(e.what());
            }
            if (prepared.payload) {
                const TransferPayload& payload = *prepared.payload;
                const bool movie = isMovie(payload);
                // A YouTube shortcut file overrides the video or file kind with link. A folder is
                // never a link.
                prepared.kind = payload.isFolder() ? ItemKind::folder
                                : movie            ? ItemKind::video
                                                   : ItemKind::file;
                if (!payload.isFolder() && YouTubeHandoff::fromShortcutFile(payload.url))
                    prepared.kind = ItemKind::link;
                // Without a display (the command line) there is no card to show.
                if (draw) {
                    CardMaker::Drawn drawn = draw(payload, movie);
                    prepared.card = std::move(drawn.card);
                    prepared.presentation = std::move(drawn.presentation);
                }
            }
            // If the sender is gone, the staged payload is discarded here, since nothing else
            // holds it.
            postToMainThread([self, prepared = std::move(prepared)]() mutable {
                if (!self) {
                    if (prepared.payload)
                        discard(*prepared.payload);
                    return;
                }
                self->finishPreparing(std::move(prepared));
            });
        });
}

void MacSender::finishPreparing(Prepared prepared) {
    const auto fail = [this](QString text) {
        setMessage(std::move(text));
        setBusy(false);
        emit prepareFinished(false);
    };
    if (!prepared.payload) {
        fail(prepared.error);
        return;
    }
    // A display that fails to draw the card rejects the item. Its snapshot is discarded, and the
    // failure reads as a missing file.
    if (prepared.drawsCard && !prepared.card) {
        discard(*prepared.payload);
        fail(QString::fromUtf8(TransferError(TransferError::Kind::missingFile).what()));
        return;
    }
    // The new item replaces the old only once it is ready.
    stopVideo();
    if (item_)
        discard(item_->payload);
    // Without a display the card stays empty, so drag previews carry no JPEG.
    item_ = Item{std::move(*prepared.payload), prepared.card.value_or(CardMaker::Card{}),
                 prepared.kind};
    emit itemChanged();
    // The player belongs to the window; without a display (the command line) a movie is sent
    // with the position it is given.
    if (prepared.kind == ItemKind::video && player_) {
        // Ready already when the window was shown; only a controller without one pays here.
        player_->ready();
        player_->load(item_->payload.url);
        showsVideo_ = true;
        videoPresentation_ = std::move(prepared.presentation);
        emit playerChanged();
    }
    setMessage({});
    setBusy(false);
    emit prepareFinished(true);
}

void MacSender::setPlayer(ItemPlayer* player) {
    // Any shown video is unloaded first. A different previous player is deleted; the new one
    // becomes a child, so the destructor frees it.
    stopVideo();
    if (player_ && player_ != player)
        delete player_.data();
    player_ = player;
    if (player_)
        player_->setParent(this);
}

void MacSender::readyPlayer() {
    if (player_)
        player_->ready();
}

void MacSender::stopVideo() {
    // Does nothing while no video is shown, so replacing or clearing a non-video item leaves the
    // player alone.
    if (!showsVideo_)
        return;
    showsVideo_ = false;
    videoPresentation_.clear();
    emit playerChanged();
    // The player is kept for the next video, but lets go of this one's snapshot, about to go.
    if (player_)
        player_->unload();
}

void MacSender::clear() {
    if (!idle())
        return;
    // The player lets go of the file before its snapshot is discarded.
    stopVideo();
    if (item_)
        discard(item_->payload);
    item_.reset();
    emit itemChanged();
    setMessage({});
}

std::optional<PlaybackPosition> MacSender::playbackPosition() const {
    ItemPlayer* shown = player();
    if (!shown)
        return std::nullopt;
    const std::optional<std::int64_t> milliseconds = shown->position();
    // An unknown or negative position gives no position at all.
    if (!milliseconds || *milliseconds < 0)
        return std::nullopt;
    return PlaybackPosition{*milliseconds, 1000, shown->isPlaying()};
}

std::optional<tcp::Endpoint> MacSender::previewAddress() const {
    if (!pairing_)
        return std::nullopt;
    // A typed address wins over the looked-up one. Without a pairing there is none.
    return manualAddress_ ? manualAddress_ : foundAddress_;
}

void MacSender::lookUpPreviewAddress(bool newService) {
    // Each call gets a new number, so answers from earlier look-ups are dropped below. A new
    // service clears the old address and the backoff; a retry keeps both.
    const std::uint64_t lookup = ++addressLookup_;
    lookupRetry_.stop();
    if (newService) {
        foundAddress_.reset();
        lookupRetryDelay_ = kFirstLookupRetry;
    }
    if (!endpoint_)
        return;
    // Resolving blocks; the main thread may not. Until it answers, a drag has no preview.
    qCDebug(lcPreview, "sender: look-up %llu of the preview address",
            static_cast<unsigned long long>(lookup));
    runInBackground(
        this,
        [lookUp = lookUpAddress_ ? lookUpAddress_ : AddressLookup(lookUpService),
         service = *endpoint_] { return lookUp(service); },
        [this, lookup](const std::exception_ptr& error, std::optional<tcp::Endpoint> found) {
            qCDebug(lcPreview, "sender: look-up %llu %s%s", static_cast<unsigned long long>(lookup),
                    found ? "found " : "failed", found ? found->host.c_str() : "");
            if (addressLookup_ != lookup)
                return;
            // Tried again; a send looks the service up itself and reports what it finds.
            if (error)
                qWarning("zephlora: no address for the drag preview yet: %s",
                         qUtf8Printable(zephlora::describe(error)));
            previewAddressFound(std::move(found));
        });
}

void MacSender::previewAddressFound(std::optional<tcp::Endpoint> address) {
    if (address) {
        if (foundAddress_ != address) {
            foundAddress_ = std::move(address);
            emit previewAddressChanged();
        }
        return;
    }
    // A service is often found before its host's address answers (a host name still being
    // claimed, a busy peer): one failed look-up must not cost every later drag its preview.
    lookupRetry_.start(lookupRetryDelay_);
    lookupRetryDelay_ = std::min(lookupRetryDelay_ * 2, kLastLookupRetry);
}

bool MacSender::beginDrag() {
    // Without a peer to send to, a drag would lead nowhere: the card stays and the hint shows.
    if (busy_ || isDragging_ || !item_ || !hasEndpoint() || !pairing_)
        return false;
    isDragging_ = true;
    emit isDraggingChanged();
    // With an address the stream is readied now. While a retry is waiting, it is tried at once
    // instead. While a look-up is already running, nothing is done.
    if (const auto address = previewAddress())
        stream_.prepare(*address, *pairing_);
    else if (lookupRetry_.isActive())
        lookUpPreviewAddress(false);  // the moves pick the address up once it is there
    return true;
}

void MacSender::moveDrag(const DragPose& pose, std::optional<DragDisplay> display,
                         std::optional<std::vector<std::uint8_t>> jpeg) {
    if (!isDragging_ || !item_)
        return;
    const auto address = previewAddress();
    // Moves are dropped silently until an address is known.
    if (!address)
        return;
    const QByteArray& card = item_->card.jpeg;
    // Each move carries a copy of the card's JPEG, sized as the receiver lays the card out.
    const DragArtwork artwork{
        .size = {double(CardMaker::kCardSize.width()), double(CardMaker::kCardSize.height())},
        .jpeg = std::vector<std::uint8_t>(card.begin(), card.end()),
        .display = display,
    };
    stream_.move(pose, std::move(jpeg), artwork, *address, *pairing_);
}

void MacSender::endDrag(std::optional<SendEdge> edge, std::optional<DragPose> pose) {
    if (!isDragging_)
        return;
    isDragging_ = false;
    emit isDraggingChanged();
    // The receiver's card flies in only when the card was let go over the edge.
    stream_.finish(edge && pose ? pose : std::nullopt);
    // Only a release over an edge sends; any other release just ends the preview.
    if (edge)
        send(*edge);
}

void MacSender::windowWillClose() {
    // Closing the window ends any drag without sending and pauses the video.
    endDrag(std::nullopt);
    if (ItemPlayer* shown = player())
        shown->pause();
}

void MacSender::send(SendEdge edge) {
    if (busy_ || !item_)
        return;
    // A position travels only with a video, whoever gives it: checked before anything connects.
    if (!player() && playback_ && item_->kind != ItemKind::video) {
        failure_ = SendFailure::other;
        setMessage(QString::fromUtf8(kPlaybackNeedsVideo));
        emit sendFinished(false);
        return;
    }
    if (!hasEndpoint() || !pairing_) {
        // unreachable only when paired but no endpoint is known; without a pairing it counts as
        // other.
        failure_ = pairing_ ? SendFailure::unreachable : SendFailure::other;
        setMessage(hint());
        emit sendFinished(false);
        return;
    }
    // A shown player gives its current position and is paused. Without one, a video sends
    // playback_ and anything else sends no position.
    std::optional<PlaybackPosition> playback;
    if (ItemPlayer* shown = player()) {
        playback = playbackPosition();
        shown->pause();
    } else if (item_->kind == ItemKind::video) {
        playback = playback_;
    }
    const QString target = targetName();
    setBusy(true);
    failure_ = SendFailure::none;
    setState({.phase = Phase::sending, .target = target});

    joinWorker();
    QPointer<MacSender> self(this);
    // Copied on the main thread, so the worker never reads members that may change.
    const TransferPayload payload = item_->payload;
    const std::optional<tcp::Endpoint> address = manualAddress_;
    const std::optional<dnssd::Instance> service = endpoint_;
    const ReceiverPairing pairing = *pairing_;
    worker_ = Job::run(
        [self, payload, address, service, pairing, playback, target, edge](std::stop_token stop) {
            const auto progress = [self, target](int percent) {
                postToMainThread([self, target, percent] {
                    if (!self || !self->busy_)
                        return;
                    // Reaching 100% means the bytes are out and the receiver is saving.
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
                // A typed address skips discovery. A found service is resolved here, on the
                // worker.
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
            // How far the attempt got, and how long since the handshake, decide the failure class.
            if (attempt.handshaken) {
                attempt.sinceHandshake = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - handshakeAt);
            }
            const SendFailure failure = classifySendFailure(error, attempt);
            postToMainThread([self, outcome, success, playback, failure]() mutable {
                if (!self)
                    return;
                self->failure_ = failure;
                // A failed send resumes a video that was playing, but only while the window is
                // visible.
                if (!success && playback && playback->wasPlaying && self->player() &&
                    self->windowVisible())
                    self->player()->play();
                // The outcome is shown in the resting phase, so its message replaces the progress
                // text.
                outcome.phase = self->restingPhase();
                self->setState(outcome);
                self->setBusy(false);
                emit self->sendFinished(success);
            });
        });
}

void MacSender::cancel() {
    // Only a request: the running job reports its own cancelled outcome when it notices.
    worker_.requestStop();
}

}  // namespace zephlora
