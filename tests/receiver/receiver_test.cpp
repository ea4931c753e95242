// The Receiver on a real event loop, with real transfers from this process over loopback (each
// test program runs in its own loopback-only network namespace).
#include "receiver/receiver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/job_queue.h"
#include "protocol/outgoing_transfer.h"
#include "protocol/preview_link.h"
#include "protocol/private_files.h"
#include "receiver/receiver_lock.h"
#include "receiver/receiver_takeover.h"
#include "support/event_loop.h"

namespace zephlora {
namespace {

using test_support::waitUntil;

namespace fs = std::filesystem;

// Records each play request with its path and position in call order, and ignores relocation and
// closing, so a test can check which arrivals started playback and from where; it reports nothing
// as showing.
class RecordingVideo : public VideoPresenter {
public:
    void play(const QString& path, const std::optional<PlaybackPosition>& position) override {
        plays.emplace_back(path, position);
    }
    bool isShowing(const QString&) const override { return false; }
    void relocate(const QString&, const QString&) override {}
    void close(const QString&) override {}

    std::vector<std::pair<QString, std::optional<PlaybackPosition>>> plays;
};

// Each test gets a fresh root folder, with HOME and the XDG data and config folders pointed into
// it and the settings cleared, so pairing files, the Shelf and settings from one test never reach
// the next.
class ReceiverTest : public ::testing::Test {
protected:
    // The application object is static so it is made once and lives for the whole program; its
    // argc and argv are static too because QCoreApplication keeps them for its lifetime. The
    // organization and application names decide where QSettings keeps its values.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "receiver_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("zephlora"));
        QCoreApplication::setApplicationName(QStringLiteral("zephlora"));
    }

    void SetUp() override {
        // The process id in the folder name keeps test programs running side by side apart;
        // removing it first clears what a run that died before TearDown left behind.
        root_ = fs::temp_directory_path() / ("zephlora-receiver-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "data");
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("ZEPHLORA_DNSSD", "embedded", 1);
        // Clears whatever settings an earlier test stored, such as a receive folder, before the
        // Receiver reads them.
        QSettings().clear();
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes `size` bytes of 'z' under the root; only the name and the size matter to the tests.
    fs::path file(const std::string& name, std::size_t size) {
        const fs::path path = root_ / name;
        std::ofstream(path) << std::string(size, 'z');
        return path;
    }

    // Sends one file to the receiver from a worker thread while the event loop runs.
    void sendTo(Receiver& receiver, const fs::path& path,
                std::optional<PlaybackPosition> playback) {
        TransferPayload payload{path, static_cast<std::int64_t>(fs::file_size(path)), std::nullopt};
        std::string saved;
        std::string failure;
        // Polled by this thread, which runs the receiver's event loop, while the worker sets it.
        std::atomic<bool> done = false;
        // sendTransfer blocks until the receiver answers, and the receiver runs on this thread's
        // event loop, so the send must happen on another thread while this one keeps the loop
        // turning in waitUntil.
        std::thread worker([&] {
            try {
                saved = Transfer::sendTransfer(payload, path.filename().string(), SendEdge::right,
                                               playback, {"127.0.0.1", receiver.port()},
                                               receiver.pairing()->secret, {});
            } catch (const std::exception& e) {
                // An exception escaping the thread function would end the program, so it is kept
                // as text and reported after the join.
                failure = e.what();
            }
            done = true;
        });
        waitUntil([&] { return done.load(); });
        // Joined only after `done` is set, so the worker has finished with `saved`, `failure` and
        // `payload` before they are read or go out of scope.
        worker.join();
        ASSERT_TRUE(failure.empty()) << failure;
        // The name the receiver saved under; equal to the file's own name means it was not
        // renamed.
        ASSERT_EQ(saved, path.filename().string());
    }

    fs::path root_;
};

TEST_F(ReceiverTest, FirstStartMakesAPrivatePairingAndAdvertisesIt) {
    Receiver receiver;
    ASSERT_TRUE(receiver.pairing());
    // The pairing is stored as receiver.json in the private data directory, which must be readable
    // by the owner alone: 0600 for the file, 0700 for its folder.
    const fs::path stored = private_files::dataDirectory() / "receiver.json";
    struct stat st {};
    ASSERT_EQ(::stat(stored.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits of st_mode, dropping the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(stored.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Reaching Ready means the listener is up and the pairing is advertised; on failure the
    // receiver's own status text is printed.
    EXPECT_TRUE(waitUntil([&] {
        return receiver.connection().state == Receiver::Connection::State::Ready;
    })) << receiver.connectionText().toStdString();
    EXPECT_EQ(receiver.sender().pairing(), receiver.pairing())
        << "the phone sender gets our pairing";
}

// The file is valid JSON but not a usable pairing, and reading it back byte for byte after the
// Receiver starts proves it was neither replaced nor rewritten.
TEST_F(ReceiverTest, CorruptPairingFileLeavesTheReceiverUnavailableAndTheFileUntouched) {
    const fs::path stored = private_files::dataDirectory() / "receiver.json";
    fs::create_directories(stored.parent_path());
    std::ofstream(stored) << "{\"id\": 42}";
    Receiver receiver;
    EXPECT_EQ(receiver.connection().state, Receiver::Connection::State::Unavailable);
    EXPECT_FALSE(receiver.connectionText().isEmpty());
    EXPECT_FALSE(receiver.hasListener());
    std::ifstream in(stored);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"id\": 42}");
}

TEST_F(ReceiverTest, SaveFolderTakesAStoredPathEvenWhenItIsGone) {
    QSettings().setValue(QStringLiteral("receiveFolder"), QStringLiteral("/nowhere/at/all"));
    // Port 0 with startImmediately false: nothing listens, so only the folder setting is under
    // test.
    Receiver receiver(Receiver::Options{.port = 0, .startImmediately = false});
    EXPECT_EQ(receiver.folder(), QStringLiteral("/nowhere/at/all"));
    // A missing stored folder is kept as it is and raises no notice at load time.
    EXPECT_TRUE(receiver.notice().isEmpty());
}

TEST_F(ReceiverTest, PlayingVideoResumesOnArrivalAndAPausedOneWaits) {
    Receiver receiver;
    RecordingVideo video;
    receiver.setVideo(&video);
    ASSERT_TRUE(receiver.hasListener());

    // The position's last field is false, so the item only lands on the Shelf and nothing plays.
    sendTo(receiver, file("paused.mov", 1000), PlaybackPosition{600, 600, false});
    ASSERT_TRUE(waitUntil([&] { return receiver.shelf().size() == 1; }));
    EXPECT_TRUE(video.plays.empty());

    sendTo(receiver, file("playing.mov", 1000), PlaybackPosition{7325, 600, true});
    ASSERT_TRUE(waitUntil([&] { return video.plays.size() == 1; }));
    // Playback opens the copy in the Shelf item's payload folder, not the file that was sent.
    EXPECT_TRUE(video.plays[0].first.endsWith(QStringLiteral("/payload/playing.mov")));
    EXPECT_EQ(video.plays[0].second, (PlaybackPosition{7325, 600, true}));

    // Play from Handoff always plays, even a position that was paused.
    const ShelfItem* paused = nullptr;
    for (const auto& item : receiver.shelf()) {
        if (item.receipt.name == "paused.mov")
            paused = &item;
    }
    ASSERT_NE(paused, nullptr);
    // Items are addressed by the upper-case text of their id, the same form the tests pass to
    // saveItem and the command line.
    receiver.playFromHandoff(QString::fromStdString(paused->id.upper()));
    ASSERT_EQ(video.plays.size(), 2u);
    // The paused item's position comes back unchanged except that its last field is now true.
    EXPECT_EQ(video.plays[1].second, (PlaybackPosition{600, 600, true}));
}

TEST_F(ReceiverTest, EachArrivalInsertsOneRowDatedByTheGivenClock) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    // Two items already on the Shelf, at 100 and 300 seconds past the reference date.
    system_clock::time_point now = system_clock::time_point(seconds(978307200 + 100));
    {
        // The filler is destroyed at the end of its block, so the receiver under test loads the
        // two items from storage rather than sharing them.
        Receiver filler(Receiver::Options{.port = 0, .startImmediately = false});
        for (const auto& [name, offset] : {std::pair{"old.txt", 100}, std::pair{"new.txt", 300}}) {
            const fs::path staged = file(name, 10);
            filler.storage().add(staged, ReceivedFile{staged, SendEdge::right, false, {}},
                                 system_clock::time_point(seconds(978307200 + offset)));
        }
    }
    // The next one arrives between them: it goes in their middle, not first.
    Receiver receiver(Receiver::Options{.clock = [&now] { return now; }});
    ASSERT_EQ(receiver.shelf().size(), 2u);
    now = system_clock::time_point(seconds(978307200 + 200));
    std::vector<int> inserted;
    int reloads = 0;
    QObject::connect(&receiver, &Receiver::itemInserted, [&](int row) { inserted.push_back(row); });
    QObject::connect(&receiver, &Receiver::shelfReloaded, [&] { ++reloads; });

    sendTo(receiver, file("middle.txt", 10), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return receiver.shelf().size() == 3; }));
    // The Shelf is newest first: 300 at row 0, then the arrival at 200 goes to row 1 ahead of 100.
    // One insert signal and no reload means the list was updated in place.
    EXPECT_EQ(inserted, std::vector<int>{1});
    EXPECT_EQ(reloads, 0);
    const ShelfItem& middle = receiver.shelf()[1];
    EXPECT_EQ(middle.receipt.name, "middle.txt");
    // receivedAt is in seconds past the same base: the clock gave 200 seconds past it, so 200.0.
    EXPECT_EQ(middle.receipt.receivedAt, 200.0);
    // What was listed is what is stored.
    const std::vector<ShelfItem> stored = receiver.storage().load();
    ASSERT_EQ(stored.size(), 3u);
    // The stored order matches the shown order, so the new item's row in storage is also 1.
    EXPECT_EQ(stored[1].id, middle.id);
}

TEST_F(ReceiverTest, SenderPublishesEachPhaseThenTheOutcome) {
    Receiver receiver;
    ASSERT_TRUE(receiver.hasListener());
    // A manual address points the sender straight at this receiver over loopback, without
    // discovery.
    MacSender sender(MacSender::Destination::Mac);
    sender.setPairing(receiver.pairing());
    sender.setManualAddress(tcp::Endpoint{"127.0.0.1", receiver.port()});
    std::vector<MacSender::State> states;
    QObject::connect(&sender, &MacSender::stateChanged, [&] { states.push_back(sender.state()); });

    // 3 << 20 is 3 MiB, large enough for the transfer to report several progress steps.
    const fs::path big = file("big.bin", 3 << 20);
    sender.prepareItem(QStringLiteral("big.bin"), [big] { return stageItem(big); });
    // Preparation runs in the background; sending is only possible once an item is ready and the
    // sender is idle.
    ASSERT_TRUE(waitUntil([&] { return sender.hasItem() && !sender.busy(); }));
    sender.send(SendEdge::right);
    ASSERT_TRUE(waitUntil([&] { return !sender.busy(); }));

    using Phase = MacSender::Phase;
    // At least five states: preparing first, the outcome last, and room between them for sending
    // and saving.
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(states.front().phase, Phase::preparing);
    EXPECT_EQ(states.front().subject, QStringLiteral("big.bin"));
    // Sending, with a percentage that only grows, then saving, then the outcome.
    int percent = -1;
    bool saving = false;
    // Skips the first two states and the last one; each state in between must be sending or
    // saving, and once saving starts no sending may follow.
    for (std::size_t i = 2; i + 1 < states.size(); ++i) {
        const MacSender::State& state = states[i];
        EXPECT_EQ(state.target, QStringLiteral("Computer"));
        if (state.phase == Phase::sending) {
            EXPECT_FALSE(saving) << "no sending after saving";
            // Strictly greater: every sending state reports a new, higher percentage, never a
            // repeat.
            EXPECT_GT(state.percent, percent);
            percent = state.percent;
        } else {
            EXPECT_EQ(state.phase, Phase::saving);
            saving = true;
        }
    }
    EXPECT_TRUE(saving);
    const MacSender::State& last = states.back();
    EXPECT_EQ(last.phase, Phase::ready);
    EXPECT_EQ(last.outcome, MacSender::Outcome::succeeded);
    EXPECT_EQ(last.subject, QStringLiteral("big.bin"));
    // The message names the file and the receiving side's target, as in the states above.
    EXPECT_EQ(sender.message(), QStringLiteral("Received big.bin on Computer."));
}

TEST_F(ReceiverTest, SavingTwiceSavesOnceAndTakesTheItemOffTheShelf) {
    Receiver receiver;
    sendTo(receiver, file("Report.pdf", 5000), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return receiver.shelf().size() == 1; }));
    const QString id = QString::fromStdString(receiver.shelf().front().id.upper());

    int finished = 0;
    QObject::connect(&receiver, &Receiver::actionFinished, [&] { ++finished; });
    receiver.saveItem(id, false);
    // The save is under way at once, with the item listed as being placed until the job posts
    // back.
    EXPECT_EQ(receiver.placing().size(), 1u);
    receiver.saveItem(id, false);  // ignored while the first runs
    receiver.trashItem(id);        // so is a trash
    ASSERT_TRUE(waitUntil([&] { return finished >= 1; }));
    // Whatever else had been started would have finished on the queue and posted back by now.
    JobQueue::shared().waitForIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(receiver.shelf().empty());
    EXPECT_TRUE(receiver.placing().empty());

    const fs::path saved = receiver.folder().toStdString();
    EXPECT_TRUE(fs::exists(saved / "Report.pdf"));
    // No numbered copy means the file was written once.
    EXPECT_FALSE(fs::exists(saved / "Report (2).pdf"));
}

// --- Live previews ---------------------------------------------------------------------------

namespace live {

// The same artwork for every preview in these tests.
DragArtwork cardArtwork() {
    return {{428, 300}, std::vector<std::uint8_t>(64, 0xD8), std::nullopt};
}

// Runs one preview from a worker thread: `poses` then a release.
struct PreviewSender {
    // The test thread puts frames here and runPreview takes them; a frame whose last field is true
    // ends the drag with a release.
    Transfer::PreviewFrameQueue queue;
    // The destructor requests a stop through this source, which ends a preview still waiting for
    // frames.
    std::stop_source stop;
    std::optional<Transfer::PreviewOutcome> outcome;
    std::string failure;
    std::atomic<bool> done{false};
    std::thread thread;

    void start(std::uint16_t port, const crypto::Bytes& secret) {
        // The secret is copied into the thread so it does not depend on the caller's reference
        // staying alive.
        thread = std::thread([this, port, secret] {
            try {
                outcome =
                    Transfer::runPreview(cardArtwork(), Uuid::random(), queue, {"127.0.0.1", port},
                                         secret, nullptr, stop.get_token());
            } catch (const std::exception& e) {
                failure = e.what();
            }
            done = true;
        });
    }
    // The stop is requested before the join; without it a preview waiting for frames would keep
    // the join waiting.
    ~PreviewSender() {
        stop.request_stop();
        if (thread.joinable())
            thread.join();
    }
};

}  // namespace live

TEST_F(ReceiverTest, LivePreviewEventsReachTheMainThreadInOrder) {
    Receiver receiver;
    ASSERT_TRUE(receiver.hasListener());
    std::vector<DragPreviewEvent::Kind> kinds;
    QObject::connect(&receiver, &Receiver::previewEvent,
                     [&](const DragPreviewEvent& event) { kinds.push_back(event.kind); });
    live::PreviewSender sender;
    sender.queue.put({DragPose{SendEdge::right, 0.2, 0.5}, std::nullopt, std::nullopt});
    sender.start(receiver.port(), receiver.pairing()->secret);
    // The first pose opens the preview with a begin event; each later put is made only after the
    // event before it has reached this thread.
    ASSERT_TRUE(waitUntil([&] { return kinds.size() == 1; }));
    sender.queue.put({DragPose{SendEdge::right, 0.4, 0.5}, std::nullopt, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return kinds.size() == 2; }));
    sender.queue.put({DragPose{SendEdge::right, 0.6, 0.5}, std::nullopt, true});
    // Three frames make four events: begin, move, release, and the end that follows the release.
    ASSERT_TRUE(waitUntil([&] { return sender.done && kinds.size() == 4; }));
    EXPECT_EQ(sender.outcome, Transfer::PreviewOutcome::released) << sender.failure;
    EXPECT_EQ(kinds, (std::vector{DragPreviewEvent::Kind::begin, DragPreviewEvent::Kind::move,
                                  DragPreviewEvent::Kind::release, DragPreviewEvent::Kind::end}));
    // The preview's slot is given back once its connection ends.
    EXPECT_TRUE(waitUntil([&] { return receiver.activeReceives() == 0; }));
    EXPECT_TRUE(receiver.notice().isEmpty());
    // Without a graphical application no panel is made, so no live drag is kept.
    EXPECT_EQ(receiver.liveDrag(), nullptr);  // no panels without a graphical application
}

// A preview that stops sending holds its slot only for the preview's deadline, and a transfer
// alongside it is not held up.
TEST_F(ReceiverTest, StalledPreviewsFreeTheirSlotsWithinTheirDeadline) {
    Receiver receiver;
    ASSERT_TRUE(receiver.hasListener());
    std::vector<std::unique_ptr<live::PreviewSender>> stalled;
    // Fills every slot but one with previews that send one pose and then nothing more.
    for (int i = 0; i < Receiver::kMaxActiveReceives - 1; ++i) {
        auto sender = std::make_unique<live::PreviewSender>();
        sender->queue.put({DragPose{SendEdge::right, 0.3, 0.5}, std::nullopt, std::nullopt});
        sender->start(receiver.port(), receiver.pairing()->secret);
        stalled.push_back(std::move(sender));
    }
    ASSERT_TRUE(
        waitUntil([&] { return receiver.activeReceives() == Receiver::kMaxActiveReceives - 1; }));
    const auto stalledSince = std::chrono::steady_clock::now();
    // The last free slot carries an ordinary transfer, which must reach the Shelf while the
    // previews stall.
    sendTo(receiver, file("beside.txt", 4000), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return receiver.shelf().size() == 1; }));
    // Allows up to ten seconds for all stalled previews to time out and free their slots.
    ASSERT_TRUE(waitUntil([&] { return receiver.activeReceives() == 0; }, 10000));
    const auto held = std::chrono::steady_clock::now() - stalledSince;
    // The time held is printed so a slow run can be judged from its log.
    std::printf("stalled previews held their slots for %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(held).count()));
    // Measured from when all stalled previews were counted, with two seconds of slack over the
    // preview deadline.
    EXPECT_LT(held, Transfer::kPreviewTimeout + std::chrono::seconds(2));
    EXPECT_TRUE(receiver.notice().isEmpty());
}

// The Shelf as other processes of this user change it: a terminal's receive adds, `shelf save`
// and `shelf trash` take away. Only new items' receipts are read.
TEST_F(ReceiverTest, ShelfFollowsOtherProcessesWithoutReadingKnownReceiptsAgain) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    // A second storage over the same Shelf folder in the private data directory, changing it as
    // another process would.
    const ShelfStorage other{private_files::dataDirectory() / "Shelf", "receipt.json"};
    other.load();  // makes the folder
    const auto addElsewhere = [&](const std::string& name, int offset) {
        const fs::path staged = file(name, 10);
        return other.add(staged, ReceivedFile{staged, SendEdge::right, false, {}},
                         system_clock::time_point(seconds(978307200 + offset)));
    };
    // Added before the Receiver starts, so it is loaded at startup and counts as known.
    const ShelfItem known = addElsewhere("known.txt", 100);
    Receiver receiver(Receiver::Options{.port = 0, .startImmediately = false});
    ASSERT_EQ(receiver.shelf().size(), 1u);
    int reloads = 0;
    std::vector<int> inserted;
    std::vector<int> removed;
    QObject::connect(&receiver, &Receiver::shelfReloaded, [&] { ++reloads; });
    QObject::connect(&receiver, &Receiver::itemInserted, [&](int row) { inserted.push_back(row); });
    QObject::connect(&receiver, &Receiver::itemRemoved, [&](int row) { removed.push_back(row); });
    // Were the known receipt read again, the item would vanish from the list.
    std::ofstream(known.directory / "receipt.json") << "not json";

    // 300 is after the known item's 100 and 50 before it, so newest first gives newer, known,
    // older.
    const ShelfItem newer = addElsewhere("newer.txt", 300);
    const ShelfItem older = addElsewhere("older.txt", 50);
    ASSERT_TRUE(waitUntil([&] { return receiver.shelf().size() == 3; }));
    EXPECT_EQ(receiver.shelf()[0].id, newer.id);
    EXPECT_EQ(receiver.shelf()[1].id, known.id);
    EXPECT_EQ(receiver.shelf()[2].id, older.id);
    // Two arrivals make two insert signals; no reload means the broken known receipt was never
    // read again.
    EXPECT_EQ(inserted.size(), 2u);

    // A save and a trash by the command line, as real processes.
    const auto run = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(ZEPHLORA_BINARY), arguments);
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    run({"shelf", "save", QString::fromStdString(newer.id.upper())});
    ASSERT_TRUE(waitUntil([&] { return receiver.shelf().size() == 2; }));
    // The saved item was the newest, at row 0.
    EXPECT_EQ(removed, std::vector<int>{0});
    fs::create_directories(root_ / "data" / "Trash");
    run({"shelf", "trash", QString::fromStdString(older.id.upper())});
    ASSERT_TRUE(waitUntil([&] { return receiver.shelf().size() == 1; }));
    EXPECT_EQ(receiver.shelf()[0].id, known.id);
    // After the first removal the older item had moved up to row 1.
    EXPECT_EQ(removed, (std::vector<int>{0, 1}));
    // Every outside change came as a single row insert or removal, never a full reload.
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(receiver.notice().isEmpty()) << receiver.notice().toStdString();
}

// While another process of this user receives, nothing here listens, not even when asked to
// start; once that one ends, the takeover listens.
TEST_F(ReceiverTest, StandingByIgnoresStartUntilTheLockIsFree) {
    const fs::path lockPath = root_ / "run" / "receiver.lock";
    // The other lock is held by this same process, so the holder named in the text and in the lock
    // is this process id.
    ReceiverLock other(lockPath);
    ASSERT_TRUE(other.tryAcquire());
    Receiver receiver(Receiver::Options{.port = 0, .startImmediately = false});
    // The takeover watches the lock and starts the receiver once it can take the lock itself.
    ReceiverTakeover takeover(&receiver, lockPath, std::chrono::milliseconds(50));
    takeover.begin();
    EXPECT_FALSE(takeover.receiving());
    EXPECT_TRUE(receiver.standingBy());
    EXPECT_EQ(receiver.connectionText(),
              QStringLiteral("zephlora is already receiving on this computer (process %1)")
                  .arg(::getpid()));
    // Ignored while standing by: no listener comes up.
    receiver.start();  // the window's "Start Receiver"
    EXPECT_FALSE(receiver.hasListener());

    other.release();
    // Once the lock is free, the takeover acquires it and the receiver starts listening.
    ASSERT_TRUE(waitUntil([&] { return receiver.hasListener(); }));
    EXPECT_TRUE(takeover.receiving());
    EXPECT_FALSE(receiver.standingBy());
    ReceiverLock third(lockPath);
    // The lock is now held through the takeover, so a third attempt fails and names this process
    // as the holder.
    EXPECT_FALSE(third.tryAcquire());
    EXPECT_EQ(third.holder(), ::getpid());
}

}  // namespace
}  // namespace zephlora
