// The three send windows on Qt's offscreen platform, driven through their states in the light
// and the dark appearance: empty, preparing, ready with a file, folder, video and link card,
// sending, sent, failed, no peer, no computer chosen, and both pairing sheets. Each state leaves
// a screenshot in <build>/screenshots (send-<appearance>-<state>.png) for a look by eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include "handoff/ui/outbound_drag.h"
#include "handoff/ui/outbound_drag_card.h"
#include "handoff/ui/overlay_window.h"
#include "protocol/incoming_transfer.h"
#include "receiver/ui/shelf_window.h"
#include "receiver/ui/video_thumbnail.h"
#include "sender/ui/send_window.h"
#include "support/event_loop.h"
#include "support/loopback_receiver.h"
#include "support/scratch.h"
#include "support/test_media.h"
#include "ui/fusion_palette.h"

namespace zephlora {
namespace {

namespace fs = std::filesystem;
using test_support::waitUntil;

// Builds the one QApplication on first call and hands back the same pointer afterwards, since a
// function-local static initialiser runs only once. The first two variables are set only if the
// environment lacks them, so a caller can pick another platform or backend, while the DNS-SD mode
// is always overwritten to "embedded".
QApplication* application() {
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("QT_QUICK_BACKEND", "software", 0);
        ::setenv("ZEPHLORA_DNSSD", "embedded", 1);
        // argc and argv are static because QApplication keeps a reference to argc and uses argv
        // after construction, so they must outlive this lambda.
        static int argc = 1;
        static char name[] = "zephlora_sender_ui_tests";
        static char* argv[] = {name, nullptr};
        // Another test of the program may have made it already.
        auto* created = qobject_cast<QApplication*>(QCoreApplication::instance());
        // When an earlier test already made a QApplication, it is reused, and a QCoreApplication
        // that is not a QApplication casts to null, so a new one is made.
        if (!created)
            created = new QApplication(argc, argv);
        // Both windows' application setup runs whether the application was just made or found, so
        // each suite gets it regardless of which test binary made the instance.
        ShelfWindow::prepareApplication();
        SendWindow::prepareApplication();
        return created;
    }();
    return app;
}

using test_support::LoopbackReceiver;

// Holds a preparation until opened; opens at the latest when it goes.
class Gate {
public:
    // Opening in the destructor releases any staging callback still blocked in held().wait() when
    // a failed ASSERT leaves the test early, so the callback is not left waiting.
    ~Gate() { open(); }
    // std::exchange flips opened_ and returns its old value, so set_value runs only on the first
    // call; a second set_value on the same promise would throw std::future_error.
    void open() {
        if (!std::exchange(opened_, true))
            promise_.set_value();
    }
    // Each caller gets a copy of the shared future, so the waiting lambda can keep its own copy by
    // value.
    std::shared_future<void> held() const { return future_; }

private:
    std::promise<void> promise_;
    // Declared after promise_, so it is initialised from an already-constructed promise; swapping
    // the two declarations would read the promise before it exists.
    std::shared_future<void> future_ = promise_.get_future().share();
    // Guards against opening twice, from an explicit open() followed by the destructor.
    bool opened_ = false;
};

// The bool parameter selects the appearance: false is light and true is dark, as named by the
// instantiation at the end.
class SendWindowTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        application();
        // The scratch directory is made before env_, which points XDG_DATA_HOME at it, so anything
        // a sender stores lands in this test's own directory.
        data_.emplace("zephlora-send-window");
        env_.emplace("XDG_DATA_HOME", data_->path().string());
        // The palette is applied before any window is opened, so every window in the test is
        // created in the chosen appearance.
        QGuiApplication::setPalette(dark() ? darkFusionPalette() : lightFusionPalette());
    }
    // Teardown runs in the reverse order of setup: senders and their windows go first, while
    // XDG_DATA_HOME still points at the directory, then the variable is restored, then the
    // directory is removed.
    void TearDown() override {
        senders_.clear();
        env_.reset();
        data_.reset();
    }

    bool dark() const { return GetParam(); }

    // Senders live in unique_ptrs, so the returned reference stays valid when the vector later
    // grows.
    MacSender& open(MacSender::Destination destination) {
        senders_.push_back(std::make_unique<MacSender>(destination));
        MacSender& sender = *senders_.back();
        SendWindow::attach(sender,
                           std::make_shared<CardArtworkMaker>(VideoThumbnail::forSending()));
        // Starts with an empty item chooser; tests that need one install their own.
        sender.setItemChooser({});
        sender.show();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
        // return void and this one returns a reference.
        EXPECT_NE(quickWindow(sender), nullptr);
        settle();
        return sender;
    }

    static void settle(int milliseconds = 100) { test_support::spin(milliseconds); }

    // The controller's Qt Quick window.
    static QQuickWindow* quickWindow(MacSender& sender) {
        // qobject_cast yields null when the sender's window is not a SendWindow, and that null is
        // passed on instead of being dereferenced.
        auto* made = qobject_cast<SendWindow*>(sender.window());
        return made ? made->window() : nullptr;
    }
    // Looks up a Qt Quick item by objectName anywhere under the window; null when there is no
    // window or no item of that name.
    static QQuickItem* item(MacSender& sender, const char* name) {
        return quickWindow(sender)
                   ? quickWindow(sender)->findChild<QQuickItem*>(QString::fromUtf8(name))
                   : nullptr;
    }
    // Returns any QObject by objectName, which also finds non-item objects such as menus, sheets
    // and menu entries.
    static QObject* object(MacSender& sender, const char* name) {
        return quickWindow(sender)->findChild<QObject*>(QString::fromUtf8(name));
    }
    static bool shown(QQuickItem* item) { return item && item->isVisible(); }
    // Reads the item's "text" property; a missing item gives an empty string, so comparisons fail
    // without crashing.
    static QString text(MacSender& sender, const char* name) {
        QQuickItem* found = item(sender, name);
        return found ? found->property("text").toString() : QString();
    }
    // The ASSERT returns only from click itself, so a missing item is reported and the test goes
    // on.
    static void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        // Emits the QML clicked signal by name, which runs the button's handler without any
        // pointer events or hit testing.
        QMetaObject::invokeMethod(item, "clicked");
    }

    // `wait` lets pending frames land first; a passing state is taken at once.
    void screenshot(MacSender& sender, const QString& state, bool wait = true) {
        if (wait)
            settle(150);
        auto* window = quickWindow(sender);
        ASSERT_TRUE(window);
        // grabWindow renders the scene into an image, which works on the offscreen platform
        // without a real display.
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        QDir().mkpath(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR));
        // For example, dark appearance and state "iphone-empty" give send-dark-iphone-empty, saved
        // as send-dark-iphone-empty.png in the screenshot directory.
        const QString name = QStringLiteral("send-%1-%2").arg(dark() ? "dark" : "light", state);
        // The macro is a string literal, so it is joined with "/%1.png" at compile time.
        ASSERT_TRUE(image.save(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR "/%1.png").arg(name)));
    }

    // At most 64 bytes are actually written; a larger size is then reached with resize_file. For
    // 2'400'000 bytes the file gets 64 'x' characters and is extended to 2,400,000 bytes, while
    // the default of 5 gives "xxxxx". A name with slashes creates the file under nested folders.
    fs::path write(const std::string& name, std::uintmax_t bytes = 5) {
        const fs::path path = data_->path() / "items" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << std::string(
            static_cast<std::size_t>(std::min<std::uintmax_t>(bytes, 64)), 'x');
        if (bytes > 64)
            fs::resize_file(path, bytes);
        return path;
    }

    bool prepare(MacSender& sender, const fs::path& path) {
        // The spy is created before prepareFile, so a prepareFinished emitted during the call
        // itself is still counted.
        QSignalSpy finished(&sender, &MacSender::prepareFinished);
        sender.prepareFile(path);
        // Returns false when no prepareFinished arrives within 20000 ms; otherwise returns the
        // signal's first argument from its first emission.
        return waitUntil([&] { return finished.count() > 0; }, 20000) &&
               finished.first().first().toBool();
    }

    // Optionals let SetUp construct these after the application exists and let TearDown destroy
    // them in a fixed order.
    std::optional<test_support::TempDir> data_;
    std::optional<test_support::ScopedEnv> env_;
    std::vector<std::unique_ptr<MacSender>> senders_;
};

TEST_P(SendWindowTest, PhoneWindowThroughItsStates) {
    MacSender& sender = open(MacSender::Destination::Duo);
    EXPECT_EQ(quickWindow(sender)->title(), QStringLiteral("Send to iPhone"));
    EXPECT_EQ(text(sender, "title"), QStringLiteral("Send to iPhone"));
    // No picker and no Pair button; links are offered.
    EXPECT_FALSE(shown(item(sender, "connectionsButton")));
    EXPECT_FALSE(shown(item(sender, "pairComputerButton")));
    EXPECT_FALSE(shown(item(sender, "pairWindowsButton")));
    EXPECT_TRUE(shown(item(sender, "emptyStage")));
    EXPECT_TRUE(shown(item(sender, "pasteLink")));
    EXPECT_FALSE(shown(item(sender, "footer")));
    EXPECT_EQ(text(sender, "statusText"), QStringLiteral("Offline"));
    screenshot(sender, "iphone-empty");

    // Preparing: the footer says so and the buttons wait. The snapshot waits for the picture,
    // since a quick one would be done before it.
    const fs::path file = write("Quarterly report.pdf", 2'400'000);
    // This spy is made before prepareItem so the gated preparation's finish cannot be missed.
    QSignalSpy finished(&sender, &MacSender::prepareFinished);
    Gate gate;
    sender.prepareItem(QStringLiteral("Quarterly report.pdf"),
                       [file, held = gate.held()](const StageProgress& progress) {
                           // The staging callback blocks on the gate's shared future, so the
                           // sender stays in its preparing state until gate.open(), long enough
                           // for the checks and the screenshot.
                           held.wait();
                           return stageItem(file, progress);
                       });
    // busy() must already be true right after prepareItem returns, while the callback is still
    // held.
    ASSERT_TRUE(sender.busy());
    settle(20);
    EXPECT_EQ(text(sender, "footerText"), QStringLiteral("Preparing Quarterly report.pdf\u2026"));
    EXPECT_FALSE(item(sender, "chooseFile")->isEnabled());
    screenshot(sender, "iphone-preparing");
    // Releases the staging callback; the next line waits up to 20 s for the preparation to finish.
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));

    // Ready, but the phone is not around: the hint, and Send waits for it.
    EXPECT_TRUE(shown(item(sender, "card")));
    EXPECT_FALSE(shown(item(sender, "emptyStage")));
    EXPECT_EQ(text(sender, "footerText"),
              QStringLiteral("Open zephlora on your iPhone to receive."));
    EXPECT_FALSE(item(sender, "sendButton")->isEnabled());
    screenshot(sender, "iphone-file-no-peer");

    // A peer: Send goes; the item is received.
    const ReceiverPairing pairing = ReceiverPairing::generate();
    // The same pairing goes to the sender and, next, to the loopback receiver, so the two share
    // it.
    sender.setPairing(pairing);
    {
        // The receiver lives only in this block; once it is destroyed, the later send finds nobody
        // listening and fails.
        LoopbackReceiver receiver(pairing, data_->path() / "shelf");
        sender.setManualAddress(receiver.endpoint());
        settle(20);
        // Setting the manual address to the receiver's endpoint enables Send after a short settle.
        EXPECT_TRUE(item(sender, "sendButton")->isEnabled());
        EXPECT_EQ(text(sender, "footerText"),
                  QStringLiteral("Drag the card to the edge facing iPhone."));
        QSignalSpy sent(&sender, &MacSender::sendFinished);
        bool sawSending = false;
        bool sawPercent = false;
        // Passing watching as the context object means Qt drops the connection when it is
        // destroyed, so the lambda and its references to locals are not called after the block.
        QObject watching;  // the connection ends with this block
        QObject::connect(&sender, &MacSender::messageChanged, &watching, [&] {
            if (sender.phase() != MacSender::Phase::sending)
                return;
            sawSending = true;
            // Only the first in-between percentage is checked and captured, so at most one sending
            // screenshot is taken; 0 and 100 are excluded so the image shows a partial transfer.
            if (sender.percent() > 0 && sender.percent() < 100 && !sawPercent) {
                sawPercent = true;
                EXPECT_EQ(sender.message(),
                          QStringLiteral("Sending to iPhone\u2026 %1%").arg(sender.percent()));
                // wait is false because settling here would let the transfer move past the state
                // being photographed.
                screenshot(sender, "iphone-sending", false);
            }
        });
        click(item(sender, "sendButton"));
        ASSERT_TRUE(waitUntil([&] { return sent.count() > 0; }, 30000));
        EXPECT_TRUE(sawSending);
        EXPECT_TRUE(sawPercent);
        // On failure, the sender's message is printed with the assertion.
        EXPECT_TRUE(sent.first().first().toBool()) << sender.message().toStdString();
        // The receiver here names what it kept after its staging entry.
        EXPECT_TRUE(text(sender, "footerText").startsWith(QStringLiteral("Received ")));
        EXPECT_TRUE(text(sender, "footerText").endsWith(QStringLiteral(" on iPhone.")));
        screenshot(sender, "iphone-sent");
    }

    // Failed: nobody listens any more.
    QSignalSpy failed(&sender, &MacSender::sendFinished);
    click(item(sender, "sendButton"));
    ASSERT_TRUE(waitUntil([&] { return failed.count() > 0; }, 30000));
    EXPECT_FALSE(failed.first().first().toBool());
    EXPECT_FALSE(text(sender, "footerText").isEmpty());
    // After a failure, the footer shows exactly the sender's message.
    EXPECT_EQ(text(sender, "footerText"), sender.message());
    screenshot(sender, "iphone-failed");

    // Folder, video and link cards.
    const fs::path folder = data_->path() / "items" / "Holiday photos";
    fs::create_directories(folder / "Day one");
    // write() places files under items/, so this lands inside the folder made above and leaves it
    // with a subfolder and one file.
    write("Holiday photos/Day one/beach.txt");
    ASSERT_TRUE(prepare(sender, folder));
    EXPECT_EQ(sender.itemKind(), MacSender::ItemKind::folder);
    screenshot(sender, "iphone-folder");

    const fs::path movie = data_->path() / "items" / "clip.mp4";
    // The video case runs only when the ffmpeg helper reports success; without it, this state and
    // its screenshot are skipped. The path is single-quoted in the command line.
    if (test_support::ffmpeg("-f lavfi -i testsrc=duration=3:size=640x360:rate=30 -pix_fmt "
                             "yuv420p '" +
                             movie.string() + "'")) {
        ASSERT_TRUE(prepare(sender, movie));
        EXPECT_TRUE(shown(item(sender, "stageVideo")));
        EXPECT_EQ(text(sender, "footerText"),
                  QStringLiteral("Drag the filename below the player toward iPhone."));
        screenshot(sender, "iphone-video");
    }

    QGuiApplication::clipboard()->setText(QStringLiteral("https://youtu.be/dQw4w9WgXcQ?t=90"));
    // A fresh spy, so only the paste's preparation is counted.
    QSignalSpy linked(&sender, &MacSender::prepareFinished);
    sender.paste();
    ASSERT_TRUE(waitUntil([&] { return linked.count() > 0; }, 20000));
    EXPECT_EQ(sender.itemKind(), MacSender::ItemKind::link);
    // Moving from the video to the link card hides the video element.
    EXPECT_FALSE(shown(item(sender, "stageVideo")));
    screenshot(sender, "iphone-link");

    // A clipboard without a link: a line in the footer, the link stays.
    QGuiApplication::clipboard()->setText(QStringLiteral("no link here"));
    // The clipboard now holds text without a link; the card prepared from the earlier link is
    // expected to remain.
    sender.pasteYouTubeLink();
    settle(20);
    EXPECT_EQ(text(sender, "footerText"),
              QStringLiteral("Share or paste a link to a YouTube video."));
    EXPECT_EQ(sender.itemKind(), MacSender::ItemKind::link);
    screenshot(sender, "iphone-bad-link");

    // Closing stops the player; clearing empties the stage.
    sender.clear();
    settle(20);
    EXPECT_TRUE(shown(item(sender, "emptyStage")));
}

TEST_P(SendWindowTest, ComputerWindowWithoutAndWithComputers) {
    MacSender& sender = open(MacSender::Destination::Mac);
    EXPECT_EQ(quickWindow(sender)->title(), QStringLiteral("Send to Computer"));
    EXPECT_TRUE(shown(item(sender, "pairComputerButton")));
    EXPECT_FALSE(shown(item(sender, "connectionsButton")));
    EXPECT_FALSE(shown(item(sender, "status")));
    EXPECT_TRUE(shown(item(sender, "footer")));
    // With no computer paired, the footer asks for a choice or a pairing.
    EXPECT_EQ(text(sender, "footerText"),
              QStringLiteral("Choose a paired computer or pair a new one."));
    screenshot(sender, "computer-none");

    // The sheet: a bad code is refused with the controller's message.
    click(item(sender, "pairComputerButton"));
    QObject* sheet = object(sender, "computerSheet");
    ASSERT_TRUE(sheet);
    // The sheet opens asynchronously, so its visible property is polled for up to 3 s.
    ASSERT_TRUE(waitUntil([&] { return sheet->property("visible").toBool(); }, 3000));
    screenshot(sender, "computer-sheet");
    auto* name = sheet->findChild<QObject*>(QStringLiteral("nameField"));
    auto* code = sheet->findChild<QObject*>(QStringLiteral("codeField"));
    ASSERT_TRUE(name && code);
    name->setProperty("text", QStringLiteral("Studio"));
    // A code the controller refuses, so the sheet closes and the refusal shows in the footer.
    code->setProperty("text", QStringLiteral("ZEPHLYN1.nonsense"));
    // Emits the pair button's clicked signal directly, as click() does for items.
    QMetaObject::invokeMethod(sheet->findChild<QObject*>(QStringLiteral("pairButton")), "clicked");
    ASSERT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }, 3000));
    EXPECT_EQ(text(sender, "footerText"),
              QStringLiteral("Paste the pairing code from the receiving computer."));
    screenshot(sender, "computer-bad-code");

    // A good one: the window is retitled and the picker lists it, offline.
    sender.pairMac(QStringLiteral("Studio"),
                   QString::fromStdString(ReceiverPairing::generate().code()));
    // Gives the pairing 50 ms to reach the window title, picker and status.
    settle(50);
    EXPECT_EQ(quickWindow(sender)->title(), QStringLiteral("Send to Studio"));
    EXPECT_TRUE(shown(item(sender, "connectionsButton")));
    EXPECT_TRUE(shown(item(sender, "status")));
    EXPECT_EQ(text(sender, "statusText"), QStringLiteral("Offline"));
    EXPECT_EQ(text(sender, "footerText"),
              QStringLiteral("Open zephlora on Studio and check that both computers are on the "
                             "same network."));
    click(item(sender, "connectionsButton"));
    QObject* menu = object(sender, "connectionsMenu");
    ASSERT_TRUE(waitUntil([&] { return menu->property("visible").toBool(); }, 3000));
    // The picker's row is found by an objectName made from "computer-" and the paired name.
    auto* row = quickWindow(sender)->findChild<QObject*>(QStringLiteral("computer-Studio"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->property("text").toString(), QStringLiteral("Studio \u00b7 Offline"));
    screenshot(sender, "computer-menu");
    // The menu is closed so it is not left open when the window is torn down.
    QMetaObject::invokeMethod(menu, "close");
}

TEST_P(SendWindowTest, WindowsWindowOffersPairingButNoLinks) {
    MacSender& sender = open(MacSender::Destination::Windows);
    EXPECT_EQ(quickWindow(sender)->title(), QStringLiteral("Send to Windows PC"));
    EXPECT_TRUE(shown(item(sender, "pairWindowsButton")));
    EXPECT_FALSE(shown(item(sender, "pasteLink")));
    screenshot(sender, "windows-empty");
    click(item(sender, "pairWindowsButton"));
    QObject* sheet = object(sender, "windowsSheet");
    ASSERT_TRUE(waitUntil([&] { return sheet->property("visible").toBool(); }, 3000));
    // The Windows sheet hides the name field that the computer sheet shows.
    EXPECT_FALSE(sheet->findChild<QQuickItem*>(QStringLiteral("nameField"))->isVisible());
    screenshot(sender, "windows-sheet");
    // Dismisses the sheet through its cancel button, then waits until it is hidden.
    QMetaObject::invokeMethod(sheet->findChild<QObject*>(QStringLiteral("cancelButton")),
                              "clicked");
    ASSERT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }, 3000));

    ASSERT_TRUE(prepare(sender, write("notes.txt")));
    // After a file is ready, the item menu's paste-link entry is hidden in the Windows window.
    EXPECT_FALSE(quickWindow(sender)
                     ->findChild<QObject*>(QStringLiteral("menuPasteLink"))
                     ->property("visible")
                     .toBool());
    screenshot(sender, "windows-file");
}

// The card thrown at the screen's right edge sends the item that way; a drag cancelled with
// Escape sends nothing and leaves the card in the window.
// Each way to choose asks the chooser for the kind it names: the empty stage's buttons and the
// item menu's entries, with the menu open in its screenshot.
TEST_P(SendWindowTest, ChoosingAFileOrAFolder) {
    MacSender& sender = open(MacSender::Destination::Duo);
    std::vector<bool> asked;
    // The chooser records whether a folder was requested and answers at once with an empty URL.
    sender.setItemChooser([&](SenderWindow&, bool folder, std::function<void(QUrl)> chosen) {
        asked.push_back(folder);
        chosen(QUrl());
    });
    // One table drives both loops: entries with onStage set are checked on the empty stage, the
    // others in the item menu once an item is ready.
    const struct {
        const char* name;
        bool onStage;
        const char* text;
        bool folder;
    } ways[] = {
        {"chooseFile", true, "Choose File\u2026", false},
        {"chooseFolder", true, "Choose Folder\u2026", true},
        {"menuChooseFile", false, "Choose Another File\u2026", false},
        {"menuChooseFolder", false, "Choose Another Folder\u2026", true},
    };
    for (const auto& way : ways) {
        if (!way.onStage)
            continue;
        SCOPED_TRACE(way.name);
        EXPECT_EQ(text(sender, way.name), QString::fromUtf8(way.text));
        // Cleared before each way, so the check expects exactly one request with that way's kind.
        asked.clear();
        click(item(sender, way.name));
        EXPECT_EQ(asked, std::vector<bool>{way.folder});
    }

    ASSERT_TRUE(prepare(sender, write("Notes.txt")));
    QObject* menu = object(sender, "itemMenu");
    ASSERT_TRUE(menu);
    // The menu is opened through its open method, and the test waits for its opened property with
    // waitUntil's default timeout before the screenshot.
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    screenshot(sender, "iphone-item-menu");
    for (const auto& way : ways) {
        if (way.onStage)
            continue;
        SCOPED_TRACE(way.name);
        QObject* entry = object(sender, way.name);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->property("text").toString(), QString::fromUtf8(way.text));
        asked.clear();
        // Menu entries are fired through their triggered signal rather than clicked.
        QMetaObject::invokeMethod(entry, "triggered");
        EXPECT_EQ(asked, std::vector<bool>{way.folder});
    }
}

TEST_P(SendWindowTest, CardThrownAtTheEdgeSendsTheItem) {
    MacSender& sender = open(MacSender::Destination::Duo);
    QSignalSpy prepared(&sender, &MacSender::prepareFinished);
    // The file is prepared before the receiver exists; the pairing and address are set only
    // afterwards.
    sender.prepareFile(write("Holiday.txt", 1000));
    ASSERT_TRUE(waitUntil([&] { return prepared.count() > 0; }, 20000));
    const ReceiverPairing pairing = ReceiverPairing::generate();
    sender.setPairing(pairing);
    LoopbackReceiver receiver(pairing, data_->path() / "shelf");
    sender.setManualAddress(receiver.endpoint());

    auto* window = quickWindow(sender);
    auto* card = qobject_cast<OutboundDragCard*>(item(sender, "card"));
    // The card must be an OutboundDragCard with a drag object, since the overlay checks below go
    // through it.
    ASSERT_TRUE(window && card && card->drag());
    QScreen& screen = *window->screen();
    // The offscreen platform activates every window it shows, and a window that loses
    // activation loses its pointer grab. Bring the overlay up before each drag and give
    // activation back, as an X server never gives it to the overlay.
    const auto raiseOverlay = [&] {
        card->drag()->overlay().hide(false);
        card->drag()->overlay().showEmpty(screen);
        ASSERT_TRUE(waitUntil(
            [&] { return QGuiApplication::focusWindow() == card->drag()->overlay().panel(); },
            2000));
        window->requestActivate();
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window; }, 2000));
    };
    // The grip is the card's centre in scene coordinates, which are the window's coordinates, as
    // QTest mouse events expect.
    const QPoint grip = card->mapToScene(card->boundingRect().center()).toPoint();
    // Maps the screen's right edge into window coordinates; for example, a right edge of 1919 and
    // a window at x 400 give 1519, keeping the grip's height.
    const QPoint pastEdge(screen.geometry().right() - window->x(), grip.y());
    QSignalSpy sent(&sender, &MacSender::sendFinished);

    // First pass: a drag cancelled with Escape.
    raiseOverlay();
    QTest::mousePress(window, Qt::LeftButton, {}, grip);
    // A short move from the grip comes before the jump to the edge.
    QTest::mouseMove(window, grip + QPoint(10, 0));
    QTest::mouseMove(window, pastEdge);
    EXPECT_TRUE(sender.isDragging());
    EXPECT_TRUE(card->drag()->overlay().showsCard());
    // Escape arrives while the button is still down, so the release that follows must not send.
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::mouseRelease(window, Qt::LeftButton, {}, pastEdge);
    EXPECT_FALSE(sender.isDragging());
    EXPECT_FALSE(card->drag()->overlay().isVisible());
    EXPECT_TRUE(shown(card));
    // Nothing was sent and the card is still shown in the window.
    EXPECT_EQ(sent.count(), 0);

    // Second pass, the same gesture without Escape; the overlay is raised again because the
    // cancelled drag hid it.
    raiseOverlay();
    QTest::mousePress(window, Qt::LeftButton, {}, grip);
    QTest::mouseMove(window, grip + QPoint(10, 0));
    QTest::mouseMove(window, pastEdge);
    screenshot(sender, "thrown-card-window");
    QTest::mouseRelease(window, Qt::LeftButton, {}, pastEdge);
    // Success means the receiver's receipt came back.
    ASSERT_TRUE(waitUntil([&] { return sent.count() == 1; }, 20000));
    EXPECT_TRUE(sent.first().first().toBool()) << sender.message().toStdString();
    EXPECT_FALSE(sender.isDragging());
}

// Every test runs twice, with false for light and true for dark; the generator names the two
// instances Light and Dark.
INSTANTIATE_TEST_SUITE_P(Appearances, SendWindowTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Dark" : "Light";
                         });

}  // namespace
}  // namespace zephlora
