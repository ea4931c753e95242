// The send controller's items on Qt's offscreen platform: preparing each kind of item with its
// card, the failures that leave the previous item, the clipboard, drops and opened files, the
// drag seams, and the playing position of a video item.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QMimeData>
#include <QSignalSpy>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "media/ui/video_presentation.h"
#include "media/youtube_handoff.h"
#include "protocol/incoming_transfer.h"
#include "protocol/transfer_error.h"
#include "sender/mac_sender.h"
#include "sender/ui/card_artwork_maker.h"
#include "sender/ui/send_video.h"
#include "sender/ui/send_window.h"
#include "support/event_loop.h"
#include "support/fake_sender_window.h"
#include "support/loopback_receiver.h"
#include "support/offscreen_app.h"
#include "support/scratch.h"
#include "support/test_media.h"

namespace zephlora {
namespace {

namespace fs = std::filesystem;
using test_support::waitUntil;
using Kind = MacSender::ItemKind;
using Phase = MacSender::Phase;
using test_support::FakeSenderWindow;

// Builds a local file URL for a path, the form in which drops, the clipboard and opened files
// deliver items.
QUrl fileUrl(const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

class MacSenderItemsTest : public testing::Test {
protected:
    // Makes one 10-second 320 x 180 test video for the whole suite from ffmpeg's lavfi test
    // source. videoMade_ records whether that worked, so tests that need a movie skip instead of
    // failing.
    static void SetUpTestSuite() {
        test_support::offscreenGuiApplication();
        media_ = new test_support::TempDir("zephlora-sender-media");
        videoMade_ = test_support::ffmpeg(
            "-f lavfi -i testsrc=duration=10:size=320x180:rate=30 -pix_fmt yuv420p '" +
            (media_->path() / "clip.mp4").string() + "'");
    }
    // Deletes the shared media folder and resets the pointer, so nothing holds a dangling one.
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    // Each test points XDG_DATA_HOME at its own fresh folder, so whatever a sender saves stays
    // within that test. It also sets ZEPHLORA_DNSSD to embedded and starts with an empty
    // clipboard.
    void SetUp() override {
        data_.emplace("zephlora-sender-data");
        env_.emplace("XDG_DATA_HOME", data_->path().string());
        dnssd_.emplace("ZEPHLORA_DNSSD", "embedded");
        QGuiApplication::clipboard()->clear();
    }
    // The environment is restored before the folder it pointed at is removed.
    void TearDown() override {
        env_.reset();
        dnssd_.reset();
        data_.reset();
    }

    // Writes text under the test's data folder, creating parent folders as needed, for example
    // "Shots.mov/day one/a.txt".
    fs::path write(const std::string& name, const std::string& text = "hello") {
        const fs::path path = data_->path() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }

    // Runs `start` and waits for the preparation it begins to end.
    static bool prepared(MacSender& sender, const std::function<void()>& start) {
        // The spy is made before start, so a preparation that finishes at once is not missed.
        QSignalSpy finished(&sender, &MacSender::prepareFinished);
        start();
        // A start that never makes the sender busy began no preparation, so there is nothing to
        // wait for and the result is failure.
        if (!sender.busy())
            return false;
        EXPECT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
        // The first argument of the first prepareFinished emission is the success flag.
        return finished.count() > 0 && finished.first().first().toBool();
    }

    static fs::path video() { return media_->path() / "clip.mp4"; }

    // Gives `sender` what the application gives it on a display: cards (with posters read by
    // `probe`), the player and the clipboard.
    static SendVideo* onDisplay(MacSender& sender, VideoProbe probe = {}) {
        // Returns the SendVideo, so tests can check which QMediaPlayer it shows and whether the
        // sender publishes it.
        auto* player = new SendVideo;
        sender.setPlayer(player);
        // The card maker gets the probe that reads a video's poster; the default empty probe is
        // passed on as it is.
        sender.setCardMaker(std::make_shared<CardArtworkMaker>(std::move(probe)));
        sender.setClipboard(SendWindow::applicationClipboard());
        return player;
    }

    // The statics are shared by the whole suite. The per-test optionals are filled by SetUp and
    // emptied by TearDown in a set order.
    static inline test_support::TempDir* media_ = nullptr;
    static inline bool videoMade_ = false;
    std::optional<test_support::TempDir> data_;
    std::optional<test_support::ScopedEnv> env_;
    std::optional<test_support::ScopedEnv> dnssd_;
};

TEST_F(MacSenderItemsTest, EachKindOfItemGetsItsCard) {
    const fs::path text = write("notes.txt");
    const fs::path folder = data_->path() / "Shots.mov";  // a folder, not a movie
    fs::create_directories(folder / "day one");
    write("Shots.mov/day one/a.txt");
    struct Case {
        const char* what;
        fs::path path;
        Kind kind;
        QString name;
        bool probed;
    };
    std::vector<Case> cases = {
        {"file", text, Kind::file, QStringLiteral("notes.txt"), false},
        {"folder with a movie's name", folder, Kind::folder, QStringLiteral("Shots.mov"), false},
    };
    // The movie case runs only when ffmpeg made the clip.
    if (videoMade_)
        cases.push_back({"movie", video(), Kind::video, QStringLiteral("clip.mp4"), true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MacSender sender(MacSender::Destination::Duo);
        std::atomic_int probes{0};
        // The probe counts its calls and returns a magenta poster, so a video's card can be
        // recognised by colour, and the file and folder cases can show they were never probed.
        onDisplay(sender, [&](const fs::path&) {
            ++probes;
            QImage poster(320, 180, QImage::Format_RGB32);
            poster.fill(Qt::magenta);
            return VideoStill{poster, VideoPresentation::fromUprightFrame(poster)};
        });
        // Printing the message makes a failed preparation explain itself.
        ASSERT_TRUE(prepared(sender, [&] { sender.prepareFile(c.path); }))
            << sender.message().toStdString();
        EXPECT_EQ(sender.phase(), Phase::ready);
        EXPECT_EQ(sender.itemKind(), c.kind);
        EXPECT_EQ(sender.itemName(), c.name);
        EXPECT_TRUE(sender.message().isEmpty());
        EXPECT_EQ(probes.load() > 0, c.probed);
        // Only a video item publishes the player and has a valid presentation.
        EXPECT_EQ(sender.player() != nullptr, c.kind == Kind::video);
        EXPECT_EQ(sender.videoPresentation().isValid(), c.kind == Kind::video);
        ASSERT_TRUE(sender.item().has_value());
        EXPECT_LE(sender.item()->card.jpeg.size(), CardArtwork::kMaxJpegBytes);
        EXPECT_EQ(sender.cardImage().value<QImage>().deviceIndependentSize().toSize(),
                  CardArtwork::kSize);
        if (c.kind == Kind::video) {
            // The poster is on the card: its middle is the probe's magenta.
            const QImage card = sender.cardImage().value<QImage>();
            // Samples the card's middle column at 43% of its height, where the poster lies;
            // magenta shows as high red and low green.
            const QColor middle = card.pixelColor(card.width() / 2, card.height() * 43 / 100);
            EXPECT_GT(middle.red(), 200);
            EXPECT_LT(middle.green(), 60);
        }
    }
}

// A probe that throws still leaves the item a video with a player, but its presentation is not
// valid.
TEST_F(MacSenderItemsTest, MovieWithoutPosterIsStillAVideo) {
    if (!videoMade_)
        GTEST_SKIP() << "ffmpeg is missing or failed";
    MacSender sender(MacSender::Destination::Mac);
    onDisplay(sender,
              [](const fs::path&) -> VideoStill { throw std::runtime_error("no decoder"); });
    ASSERT_TRUE(prepared(sender, [&] { sender.prepareFile(video()); }));
    EXPECT_EQ(sender.itemKind(), Kind::video);
    EXPECT_NE(sender.player(), nullptr);
    EXPECT_FALSE(sender.videoPresentation().isValid());
}

TEST_F(MacSenderItemsTest, OnePlayerMadeWithTheWindowServesEveryVideo) {
    if (!videoMade_)
        GTEST_SKIP() << "ffmpeg is missing or failed";
    const fs::path text = write("between.txt");
    MacSender sender(MacSender::Destination::Duo);
    SendVideo* const display = onDisplay(sender);
    sender.setWindowFactory(FakeSenderWindow::make);
    // Lists the QMediaPlayer objects in the sender's object tree, to show that only one is ever
    // made.
    const auto players = [&] { return sender.findChildren<QMediaPlayer*>(); };
    EXPECT_TRUE(players().isEmpty());
    // Showing through the window factory makes the player at once, but player() stays null until a
    // video is prepared.
    sender.show();
    // Made with the window, before any video, and published only while a video is held.
    ASSERT_EQ(players().size(), 1);
    QMediaPlayer* const kept = players().first();
    EXPECT_EQ(sender.player(), nullptr);
    EXPECT_EQ(display->player(), nullptr);

    QSignalSpy changes(&sender, &MacSender::playerChanged);
    QUrl previous;
    // A video after a video, after another item, and after clearing: always the same player,
    // showing the item held, and letting go of a snapshot once its item is gone.
    const std::function<void()> before[] = {
        [] {},
        [&] { ASSERT_TRUE(prepared(sender, [&] { sender.prepareFile(text); })); },
        [&] { sender.clear(); },
        [] {},
    };
    // Four rounds each end with a video prepared: first on nothing, then after a text file, after
    // clear, and right after the previous video.
    for (std::size_t i = 0; i < std::size(before); ++i) {
        SCOPED_TRACE(i);
        before[i]();
        // Whenever no video is published, the kept player must hold no source, so the previous
        // video's file has been let go.
        if (sender.player() == nullptr) {
            EXPECT_TRUE(kept->source().isEmpty());
        }
        const auto published = changes.count();
        ASSERT_TRUE(prepared(sender, [&] { sender.prepareFile(video()); }));
        // Each preparation emits playerChanged again, even when the same player was already
        // published.
        EXPECT_GT(changes.count(), published);
        EXPECT_EQ(sender.player(), display);
        EXPECT_EQ(display->player(), kept);
        EXPECT_EQ(players().size(), 1);
        EXPECT_TRUE(kept->source().isLocalFile());
        // The source changes every round even though the same clip is prepared, because each item
        // gets its own snapshot file.
        EXPECT_NE(kept->source(), previous);
        previous = kept->source();
    }
    // Clearing while playing must stop playback, unpublish the player and empty its source.
    kept->play();
    sender.clear();
    EXPECT_EQ(sender.player(), nullptr);
    EXPECT_EQ(display->player(), nullptr);
    EXPECT_EQ(kept->playbackState(), QMediaPlayer::StoppedState);
    EXPECT_TRUE(kept->source().isEmpty());
}

TEST_F(MacSenderItemsTest, BadItemsSayWhyAndKeepThePreviousItem) {
    const fs::path dangling = data_->path() / "dangling";
    // A symbolic link whose target does not exist.
    fs::create_symlink(data_->path() / "nowhere", dangling);
    const fs::path fifo = data_->path() / "pipe";
    // A named pipe that has no writer, so reading it would block; the sender refuses it as
    // unsupported.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Over the byte limit without using the disk: a sparse file.
    const fs::path huge = data_->path() / "Huge";
    fs::create_directories(huge);
    { std::ofstream(huge / "big.bin") << ""; }
    // resize_file extends the empty file to one byte past kMaxItemBytes as a sparse file, so the
    // folder is too large without writing that much data.
    fs::resize_file(huge / "big.bin", static_cast<std::uintmax_t>(kMaxItemBytes) + 1);
    const QString unsupported =
        QString::fromUtf8(TransferError(TransferError::Kind::unsupportedItem).what());
    const QString tooLarge = QString::fromUtf8(TransferError(TransferError::Kind::tooLarge).what());

    struct Case {
        const char* what;
        fs::path path;
        std::optional<QString> message;  // none: any non-empty text
    };
    // Each bad path must fail with a message, leave the sender idle and ready, and keep the first
    // item with its file still on disk.
    const Case cases[] = {
        {"vanished file", data_->path() / "gone.txt", std::nullopt},
        {"symbolic link", dangling, unsupported},
        {"special file that cannot be read", fifo, unsupported},
        {"folder over the limits", huge, tooLarge},
    };
    MacSender sender(MacSender::Destination::Duo);
    onDisplay(sender);
    const fs::path first = write("first.txt");
    ASSERT_TRUE(prepared(sender, [&] { sender.prepareFile(first); }));
    // The payload URL of the first item, which every failure below must leave unchanged.
    const fs::path kept = sender.item()->payload.url;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(prepared(sender, [&] { sender.prepareFile(c.path); }));
        EXPECT_FALSE(sender.message().isEmpty());
        if (c.message) {
            EXPECT_EQ(sender.message(), *c.message);
        }
        EXPECT_FALSE(sender.busy());
        EXPECT_EQ(sender.phase(), Phase::ready);
        ASSERT_TRUE(sender.item().has_value());
        EXPECT_EQ(sender.item()->payload.url, kept);
        EXPECT_TRUE(fs::exists(kept));
    }
}

TEST_F(MacSenderItemsTest, ClipboardLinksAndFiles) {
    // The text the sender shows when the clipboard holds no video link.
    const QString invalid = QString::fromUtf8(
        YouTubeHandoff::ShareError(YouTubeHandoff::ShareError::invalidLink).what());
    QClipboard* clipboard = QGuiApplication::clipboard();
    MacSender sender(MacSender::Destination::Duo);
    onDisplay(sender);

    // Nothing, or no video link: a line in the footer and nothing prepared.
    for (const QString& text : {QString(), QStringLiteral("https://example.org/watch?v=x")}) {
        // An empty clipboard and a non-YouTube URL both give the invalid-link message and start no
        // preparation.
        clipboard->setText(text);
        sender.pasteYouTubeLink();
        EXPECT_EQ(sender.message(), invalid);
        EXPECT_FALSE(sender.busy());
        EXPECT_FALSE(sender.hasItem());
    }

    // The link may sit inside other text; its "?t=90" start becomes the staged file name "YouTube
    // at 90s.webloc".
    clipboard->setText(QStringLiteral("look: https://youtu.be/dQw4w9WgXcQ?t=90"));
    ASSERT_TRUE(prepared(sender, [&] { sender.pasteYouTubeLink(); }));
    EXPECT_EQ(sender.itemKind(), Kind::link);
    EXPECT_EQ(sender.itemName(), QStringLiteral("YouTube"));
    EXPECT_EQ(sender.item()->payload.url.filename(), "YouTube at 90s.webloc");

    // Ctrl+V with a copied file prepares the file.
    const fs::path copied = write("copied.txt");
    // setMimeData takes ownership of the QMimeData, so it is created with new and never deleted
    // here.
    auto* data = new QMimeData;
    data->setUrls({fileUrl(copied)});
    clipboard->setMimeData(data);
    ASSERT_TRUE(prepared(sender, [&] { sender.paste(); }));
    EXPECT_EQ(sender.itemName(), QStringLiteral("copied.txt"));
    EXPECT_EQ(sender.itemKind(), Kind::file);
}

TEST_F(MacSenderItemsTest, DropsChoosersAndOpenedFiles) {
    const fs::path a = write("a.txt");
    const fs::path b = write("b.txt");
    int windows = 0;
    MacSender sender(MacSender::Destination::Duo);
    onDisplay(sender);
    sender.setWindowFactory([&](MacSender& owner) {
        ++windows;
        return FakeSenderWindow::make(owner);
    });

    // Opened with the application: nothing without a local file; else the first one.
    sender.openFiles({QUrl(QStringLiteral("https://example.org/a.txt"))});
    // A web URL on its own opens no window and starts nothing.
    EXPECT_EQ(windows, 0);
    EXPECT_FALSE(sender.busy());
    // With a web URL first, the first local file, b, is taken and a is ignored; this opens the
    // window exactly once.
    ASSERT_TRUE(prepared(sender, [&] {
        sender.openFiles({QUrl(QStringLiteral("https://example.org/x")), fileUrl(b), fileUrl(a)});
    }));
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(FakeSenderWindow::of(sender).title(), QStringLiteral("Send to iPhone"));
    EXPECT_EQ(sender.itemName(), QStringLiteral("b.txt"));

    // Two dropped files: only the first.
    ASSERT_TRUE(prepared(sender, [&] { EXPECT_TRUE(sender.dropUrls({fileUrl(a), fileUrl(b)})); }));
    EXPECT_EQ(sender.itemName(), QStringLiteral("a.txt"));
    // An empty drop returns false. A drop of only web URLs returns true but prepares nothing.
    EXPECT_FALSE(sender.dropUrls({}));
    EXPECT_TRUE(sender.dropUrls({QUrl(QStringLiteral("https://example.org/"))}));  // ignored
    EXPECT_FALSE(sender.busy());

    // A drop while busy is refused.
    sender.prepareFile(b);
    // prepareFile returns while preparation is still running, so the sender is busy and refuses
    // the drop.
    ASSERT_TRUE(sender.busy());
    EXPECT_FALSE(sender.dropUrls({fileUrl(a)}));
    ASSERT_TRUE(waitUntil([&] { return !sender.busy(); }));

    // The chooser: cancel and non-file answers change nothing; a file is prepared.
    std::function<void(QUrl)> answer;
    bool folders = true;
    // The chooser set here records the folder flag and keeps the callback, so the test can answer
    // later as the person would.
    sender.setItemChooser([&](SenderWindow& parent, bool folder, std::function<void(QUrl)> chosen) {
        EXPECT_EQ(&parent, sender.window());
        folders = folder;
        answer = std::move(chosen);
    });
    sender.chooseItem();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(folders);
    // An empty URL, as from a cancel, and a web URL both change nothing; b stays the item.
    answer(QUrl());
    answer(QUrl(QStringLiteral("https://example.org/a.txt")));
    EXPECT_FALSE(sender.busy());
    EXPECT_EQ(sender.itemName(), QStringLiteral("b.txt"));
    ASSERT_TRUE(prepared(sender, [&] { answer(fileUrl(a)); }));
    EXPECT_EQ(sender.itemName(), QStringLiteral("a.txt"));
    sender.chooseFolder();
    EXPECT_TRUE(folders);
}

TEST_F(MacSenderItemsTest, DragSeamsGuardTheItem) {
    MacSender sender(MacSender::Destination::Duo);
    onDisplay(sender);
    // With no item there is nothing to drag.
    EXPECT_FALSE(sender.beginDrag());  // nothing to drag
    const fs::path a = write("a.txt");
    const fs::path b = write("b.txt");
    ASSERT_TRUE(prepared(sender, [&] { sender.prepareFile(a); }));
    int choosers = 0;
    sender.setWindowFactory(FakeSenderWindow::make);
    sender.setItemChooser([&](SenderWindow&, bool, std::function<void(QUrl)>) { ++choosers; });
    sender.show();

    // A peer that is offline (or never paired) is no place to drag to.
    EXPECT_FALSE(sender.beginDrag());
    EXPECT_FALSE(sender.isDragging());
    // A pairing without an address still refuses; the loopback address then gives beginDrag all it
    // needs.
    sender.setPairing(ReceiverPairing::generate());
    EXPECT_FALSE(sender.beginDrag());
    sender.setManualAddress(tcp::Endpoint{"127.0.0.1", 9});
    ASSERT_TRUE(sender.beginDrag());
    EXPECT_TRUE(sender.isDragging());
    // While dragging, preparing, choosing a file or folder and clearing are all ignored: nothing
    // becomes busy, the chooser is never called, and a.txt stays the item.
    sender.prepareFile(b);
    sender.chooseItem();
    sender.chooseFolder();
    sender.clear();
    EXPECT_FALSE(sender.busy());
    EXPECT_EQ(choosers, 0);
    EXPECT_EQ(sender.itemName(), QStringLiteral("a.txt"));

    // Closing the window ends the drag without sending.
    QSignalSpy sends(&sender, &MacSender::sendFinished);
    // Closing the window ends the drag.
    FakeSenderWindow::of(sender).close();
    EXPECT_FALSE(sender.isDragging());
    EXPECT_EQ(sends.count(), 0);
    EXPECT_EQ(sender.phase(), Phase::ready);
}

// The drag streams the card live: the connection opens when the drag begins, the card travels
// as the preview's artwork, and only a release over the edge ends it with the release frame and
// a send; a cancelled drag stops the preview and sends nothing.
TEST_F(MacSenderItemsTest, DragSeamsDriveThePreviewStream) {
    std::uint16_t closedPort = 0;  // nobody listens here: the send fails at once
    {
        // The listener's port is read, then the listener goes out of scope and closes, leaving a
        // port nobody listens on.
        tcp::Listener listener;
        closedPort = listener.port();
    }
    const tcp::Endpoint address{"127.0.0.1", closedPort};
    // The display and the two poses are passed through unchanged, and are compared field by field
    // where the transmitter receives them.
    const DragDisplay display{{1920, 1080}, 110};
    const DragPose moved{SendEdge::right, 0.3, 0.5};
    const DragPose letGo{SendEdge::right, 0.6, 0.4};
    struct Case {
        const char* what;
        std::optional<SendEdge> edge;
        std::optional<DragPose> pose;
        bool released;
        int sends;
    };
    // A release over the right edge with a pose must send once; ending with no edge and no pose is
    // a cancel and sends nothing.
    for (const Case& c : {Case{"let go over the edge", SendEdge::right, letGo, true, 1},
                          Case{"cancelled", std::nullopt, std::nullopt, false, 0}}) {
        SCOPED_TRACE(c.what);
        MacSender sender(MacSender::Destination::Duo);
        onDisplay(sender);
        const ReceiverPairing pairing = ReceiverPairing::generate();
        sender.setPairing(pairing);
        sender.setManualAddress(address);
        ASSERT_TRUE(prepared(sender, [&] { sender.prepareFile(write("a.txt")); }));

        std::mutex mutex;
        std::optional<DragArtwork> artwork;
        std::vector<DragPreviewFrame> frames;
        bool stopped = false;
        // The transmitter set here takes the place of the network side. It records the artwork,
        // drains the frame queue until next returns nothing, and notes whether it was stopped
        // rather than released. It runs on another thread, so every variable it shares with the
        // test is read and written under the mutex.
        sender.stream().setTransmitter(
            [&](const DragArtwork& sent, const Uuid&,
                const std::shared_ptr<Transfer::PreviewFrameQueue>& queue, const tcp::Endpoint&,
                const ReceiverPairing&, std::shared_ptr<Transfer::PreviewLink>,
                std::stop_token stop) {
                {
                    std::lock_guard lock(mutex);
                    artwork = sent;
                }
                while (auto frame = queue->next(stop)) {
                    std::lock_guard lock(mutex);
                    frames.push_back(*frame);
                }
                std::lock_guard lock(mutex);
                stopped = stop.stop_requested();
            });

        // After beginDrag the address is pending; after the first move the stream runs towards the
        // paired receiver's id.
        ASSERT_TRUE(sender.beginDrag());
        EXPECT_EQ(sender.stream().pendingEndpoint(), address);
        sender.moveDrag(moved, display);
        EXPECT_TRUE(sender.stream().isStreaming());
        EXPECT_EQ(sender.stream().destination(), pairing.id);
        // Waits until the transmitter thread has taken at least the first frame.
        ASSERT_TRUE(waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return !frames.empty();
            },
            5000));

        QSignalSpy sends(&sender, &MacSender::sendFinished);
        sender.endDrag(c.edge, c.pose);
        EXPECT_FALSE(sender.isDragging());
        EXPECT_FALSE(sender.stream().isStreaming());
        // Waits for the transmitter to return before its records are read.
        ASSERT_TRUE(waitUntil([&] { return sender.stream().runningTransmits() == 0; }, 5000));
        EXPECT_TRUE(waitUntil([&] { return sends.count() == c.sends; }, 5000));
        EXPECT_EQ(sends.count(), c.sends);

        std::lock_guard lock(mutex);
        ASSERT_TRUE(artwork);
        // The artwork is the card's JPEG bytes at the card's 428 x 298 size in points, together
        // with the display the drag ran on.
        EXPECT_EQ(artwork->size, (DragSize{428, 298}));
        const QByteArray& card = sender.item()->card.jpeg;
        EXPECT_EQ(artwork->jpeg, std::vector<std::uint8_t>(card.begin(), card.end()));
        EXPECT_EQ(artwork->display, display);
        // A cancel requests a stop. A release instead ends the queue with a released frame
        // carrying the letGo pose, and no stop is requested.
        EXPECT_EQ(stopped, !c.released);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().pose, moved);
        EXPECT_EQ(frames.back().isReleased(), c.released);
        if (c.released) {
            EXPECT_EQ(frames.back().pose, letGo);
        }
    }
}

TEST_F(MacSenderItemsTest, ShowReadsTheSavedComputersAgainAndRetitles) {
    MacSender sender(MacSender::Destination::Mac);
    onDisplay(sender);
    sender.setWindowFactory(FakeSenderWindow::make);
    sender.show();
    EXPECT_EQ(FakeSenderWindow::of(sender).title(), QStringLiteral("Send to Computer"));

    // Another copy of the program pairs a computer.
    MacSender other(MacSender::Destination::Mac);
    // A second sender using the same data folder plays another copy of the program; the computer
    // it pairs is saved where the first sender reads it when shown again.
    other.pairMac(QStringLiteral("Studio"),
                  QString::fromStdString(ReceiverPairing::generate().code()));
    ASSERT_TRUE(other.message().isEmpty());
    // Showing again rereads the saved computers and titles the window with the name of the
    // selected one.
    sender.show();
    EXPECT_EQ(FakeSenderWindow::of(sender).title(), QStringLiteral("Send to Studio"));
    ASSERT_EQ(sender.computers().size(), 1);
    const QVariantMap row = sender.computers().first().toMap();
    EXPECT_EQ(row.value(QStringLiteral("name")).toString(), QStringLiteral("Studio"));
    EXPECT_FALSE(row.value(QStringLiteral("ready")).toBool());
    EXPECT_TRUE(row.value(QStringLiteral("selected")).toBool());

    // Forgetting the only computer brings back the generic title.
    sender.forgetSelectedMac();
    EXPECT_EQ(FakeSenderWindow::of(sender).title(), QStringLiteral("Send to Computer"));
}

TEST_F(MacSenderItemsTest, PlaybackOnlyWithAVideo) {
    MacSender sender(MacSender::Destination::Duo);
    onDisplay(sender);
    sender.setPairing(ReceiverPairing::generate());
    // Port 9 is never reached: the send is refused before it starts, because the item is not a
    // video.
    sender.setManualAddress(tcp::Endpoint{"127.0.0.1", 9});
    ASSERT_TRUE(prepared(sender, [&] { sender.prepareFile(write("notes.txt")); }));
    sender.setPlaybackPosition(PlaybackPosition{1500, 600, true});
    QSignalSpy sends(&sender, &MacSender::sendFinished);
    sender.send(SendEdge::right);
    // sendFinished fires once, during send, with false.
    ASSERT_EQ(sends.count(), 1);
    EXPECT_FALSE(sends.first().first().toBool());
    EXPECT_EQ(sender.message(),
              QStringLiteral("Only a video can be sent with a playing position."));
    EXPECT_EQ(sender.phase(), Phase::ready);  // never started sending
}

using test_support::LoopbackReceiver;

TEST_F(MacSenderItemsTest, VideoSendsItsPositionAndWhetherItWasPlaying) {
    if (!videoMade_)
        GTEST_SKIP() << "ffmpeg is missing or failed";
    const ReceiverPairing pairing = ReceiverPairing::generate();
    MacSender sender(MacSender::Destination::Duo);
    SendVideo* const display = onDisplay(sender);
    sender.setPairing(pairing);
    sender.setWindowFactory(FakeSenderWindow::make);
    ASSERT_TRUE(prepared(sender, [&] { sender.prepareFile(video()); }));
    QMediaPlayer* player = display->player();
    ASSERT_NE(player, nullptr);

    // Paused: the position says so.
    const auto paused = sender.playbackPosition();
    // A freshly prepared video is paused, and its position says it was not playing.
    ASSERT_TRUE(paused.has_value());
    EXPECT_FALSE(paused->wasPlaying);

    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        player->play();
        // Plays past 300 ms so the sent value is a real position; in the paused round the player
        // is then paused there.
        ASSERT_TRUE(waitUntil([&] { return player->position() > 300; }, 10000));
        if (!playing) {
            player->pause();
            ASSERT_TRUE(
                waitUntil([&] { return player->playbackState() == QMediaPlayer::PausedState; }));
        }
        // A fresh loopback receiver with its own folder for each round, using the sender's
        // pairing.
        LoopbackReceiver receiver(pairing, data_->path() / (playing ? "shelf-a" : "shelf-b"));
        sender.setManualAddress(receiver.endpoint());
        QSignalSpy sends(&sender, &MacSender::sendFinished);
        sender.send(SendEdge::right);
        // send moves to the sending phase and stops playback before returning.
        EXPECT_EQ(sender.phase(), Phase::sending);
        // The player stops while the item goes.
        EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);
        ASSERT_TRUE(waitUntil([&] { return sends.count() > 0; }, 20000));
        EXPECT_TRUE(sends.first().first().toBool()) << sender.message().toStdString();
        ASSERT_TRUE(waitUntil([&] { return receiver.ended() > 0; }));
        ASSERT_TRUE(receiver.received().has_value());
        ASSERT_TRUE(receiver.received()->playback.has_value());
        EXPECT_EQ(receiver.received()->playback->wasPlaying, playing);
        // The receiver gets the position in milliseconds, as a value over a timescale of 1000,
        // past the 300 waited for, along with whether the video was playing.
        EXPECT_GT(receiver.received()->playback->value, 300);
        EXPECT_EQ(receiver.received()->playback->timescale, 1000);
    }
}

TEST_F(MacSenderItemsTest, FailedSendResumesAPlayingVideoOnlyInAVisibleWindow) {
    if (!videoMade_)
        GTEST_SKIP() << "ffmpeg is missing or failed";
    // Nobody listens here.
    std::uint16_t closedPort = 0;
    {
        tcp::Listener listener;
        closedPort = listener.port();
    }
    struct Case {
        const char* what;
        bool visible;
        bool playing;
        bool resumes;
    };
    // Only a video that was playing in a window still open resumes after the failed send; a closed
    // window or a paused video stays stopped.
    const Case cases[] = {
        {"playing in a visible window", true, true, true},
        {"playing in a closed window", false, true, false},
        {"paused in a visible window", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MacSender sender(MacSender::Destination::Duo);
        SendVideo* const display = onDisplay(sender);
        sender.setPairing(ReceiverPairing::generate());
        sender.setManualAddress(tcp::Endpoint{"127.0.0.1", closedPort});
        sender.setWindowFactory(FakeSenderWindow::make);
        ASSERT_TRUE(prepared(sender, [&] { sender.prepareFile(video()); }));
        sender.show();
        QMediaPlayer* player = display->player();
        if (c.playing) {
            player->play();
            ASSERT_TRUE(waitUntil([&] { return player->position() > 100; }, 10000));
        }
        if (!c.visible) {
            FakeSenderWindow::of(sender).close();
            // Closing the window pauses the video.
            EXPECT_NE(player->playbackState(), QMediaPlayer::PlayingState);
            player->play();  // as if it went on playing without a window
        }
        QSignalSpy sends(&sender, &MacSender::sendFinished);
        // The send to the closed port fails with false and a message, and then the playing state
        // is compared with the expected resume.
        sender.send(SendEdge::right);
        ASSERT_TRUE(waitUntil([&] { return sends.count() > 0; }, 20000));
        EXPECT_FALSE(sends.first().first().toBool());
        EXPECT_FALSE(sender.message().isEmpty());
        EXPECT_EQ(player->playbackState() == QMediaPlayer::PlayingState, c.resumes);
    }
}

}  // namespace
}  // namespace zephlora
