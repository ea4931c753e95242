/*
 * Checks ArrivalPanel, which announces a received file either as a card window that slides in from
 * the screen edge facing the sender or, with no screen, as a desktop notification. finalFrame()
 * and startFrame() are pure geometry, tested with fixed numbers. The fixture tests drive the live
 * window through showing, fading and hidden, with ReducedMotion toggled to skip the slide.
 * ArrivalCard's name wrapping and the folder picture are tested on their own, and the notification
 * path runs against a server on a private session bus and checks that its action opens the shelf.
 */
#include "handoff/ui/arrival_panel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QScreen>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "handoff/ui/arrival_window.h"
#include "handoff_pictures.h"
#include "support/event_loop.h"
#include "support/offscreen_app.h"
#include "support/private_session_bus.h"
#include "support/scratch.h"
#include "ui/reduced_motion.h"

namespace zephlora {
namespace {

using S = ArrivalPanel::State;
using test_support::waitUntil;

// 1440 wide and 870 high from y 30, so the bottom is 900 and the centres are x 720 and y 465.
const QRect kVisible(0, 30, 1440, 870);

// One edge's expected resting frame, and the offset from it to where the slide begins.
struct FrameCase {
    SendEdge edge;
    QRect final;
    QPoint startOffset;
};

TEST(ArrivalFrames, RestAtTheEdgeFacingTheSenderAndSlideInFromIt) {
    // The card is 290 by 88 and rests 18 from its side: thrown left it sits at x 1440 - 290 - 18 =
    // 1132, thrown down at y 30 + 18 = 48. With reduced motion the start is the resting frame.
    for (const FrameCase& c : {
             // Thrown right: it arrives on the left, vertically centred, from 290 further left.
             FrameCase{SendEdge::right, {18, 30 + 435 - 44, 290, 88}, {-290, 0}},
             FrameCase{SendEdge::left, {1440 - 290 - 18, 30 + 435 - 44, 290, 88}, {290, 0}},
             // Thrown up: bottom centre, 18 above the visible bottom, rising from 88 lower.
             FrameCase{SendEdge::top, {720 - 145, 900 - 88 - 18, 290, 88}, {0, 88}},
             FrameCase{SendEdge::bottom, {720 - 145, 30 + 18, 290, 88}, {0, -88}},
         }) {
        EXPECT_EQ(ArrivalPanel::finalFrame(c.edge, kVisible), c.final) << toString(c.edge);
        EXPECT_EQ(ArrivalPanel::startFrame(c.edge, kVisible, false),
                  c.final.translated(c.startOffset))
            << toString(c.edge);
        EXPECT_EQ(ArrivalPanel::startFrame(c.edge, kVisible, true), c.final) << toString(c.edge);
    }
}

class ArrivalPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::offscreenGuiApplication();
        // ReducedMotion is a process-wide singleton, so each test starts with the slide on.
        ReducedMotion::instance().setOverride(false);
    }
    ReceivedFile file(const std::string& name, SendEdge edge = SendEdge::right,
                      bool isFolder = false) {
        // A path in the fixture's temp directory; the file exists only where a test creates it.
        return {temp.path() / name, edge, isFolder, std::nullopt};
    }
    test_support::TempDir temp;
    ArrivalPanel panel;
};

TEST_F(ArrivalPanelTest, SlidesInStaysAndFades) {
    QImage photo = test_support::cardPicture(640, 480, QColor(230, 140, 40));
    // Saved first so the panel has a real image to build its picture from.
    photo.save(QString::fromStdString((temp.path() / "Sunset.jpg").string()));
    panel.show(file("Sunset.jpg"));
    ASSERT_EQ(panel.state(), S::showing);
    ArrivalWindow* window = panel.panel();
    ASSERT_TRUE(window && window->isVisible());
    // The card takes no input, so clicks pass through it.
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowTransparentForInput));
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect end = ArrivalPanel::finalFrame(SendEdge::right, visible);
    // Read straight after show(): thrown right, the card starts left of its resting x.
    EXPECT_LT(window->x(), end.x());  // still sliding in
    EXPECT_TRUE(waitUntil([&] { return window->position() == end.topLeft(); }, 1000));
    // The picture arrives after the window and is scaled to 120 px or less on its longer side.
    ASSERT_TRUE(waitUntil([&] { return !window->card().picture.isNull(); }, 3000));
    EXPECT_LE(std::max(window->card().picture.width(), window->card().picture.height()), 120);
    test_support::saveScreenshot(window->render(), "arrival-photo-from-right");
    QElapsedTimer clock;
    clock.start();
    // The card stays at least 1.5 s before fading, then is hidden within another second and the
    // window is released.
    ASSERT_TRUE(waitUntil([&] { return panel.state() == S::fading; }, 4000));
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_TRUE(waitUntil([&] { return panel.state() == S::hidden; }, 1000));
    EXPECT_EQ(panel.panel(), nullptr);
}

TEST_F(ArrivalPanelTest, SecondArrivalReplacesTheFirstAtOnce) {
    panel.show(file("First.txt"));
    test_support::spin(1500);
    // The second show() swaps the card in place at once, without waiting for a fade.
    panel.show(file("Second.txt", SendEdge::top));
    EXPECT_EQ(panel.panel()->card().name, QStringLiteral("Second.txt"));
    // The first card's dismissal would have come now; the second stays its full time.
    test_support::spin(1300);
    EXPECT_EQ(panel.state(), S::showing);
    EXPECT_EQ(panel.panel()->card().name, QStringLiteral("Second.txt"));
}

TEST_F(ArrivalPanelTest, ReducedMotionShowsInPlaceAndStillFades) {
    // The window opens at its resting frame; the override is reset at the end because the
    // singleton outlives the test.
    ReducedMotion::instance().setOverride(true);
    panel.show(file("Quiet.txt", SendEdge::top));
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel.panel()->geometry(), ArrivalPanel::finalFrame(SendEdge::top, visible));
    EXPECT_TRUE(waitUntil([&] { return panel.state() == S::hidden; }, 4000));
    ReducedMotion::instance().setOverride(false);
}

TEST_F(ArrivalPanelTest, CardsForEveryEdgeAndLongNames) {
    // A real folder, so the folder card has a directory to draw.
    std::filesystem::create_directory(temp.path() / "Project files");
    struct Card {
        const char* shot;
        ReceivedFile file;
    };
    for (const Card& c :
         {Card{"arrival-folder-from-left", file("Project files", SendEdge::left, true)},
          Card{"arrival-long-name-from-top",
               file("A very long file name that certainly needs two lines to be shown in full "
                    "and then some more words at the end.pdf",
                    SendEdge::top)},
          Card{"arrival-from-bottom", file("Notes.txt", SendEdge::bottom)}}) {
        panel.show(c.file);
        // Each picture loads asynchronously, so the screenshot waits for it.
        ASSERT_TRUE(waitUntil([&] { return !panel.panel()->card().picture.isNull(); }, 3000))
            << c.shot;
        test_support::saveScreenshot(panel.panel()->render(), c.shot);
    }
}

TEST(ArrivalCard, LongNamesWrapToTwoLinesShortenedInTheMiddle) {
    test_support::offscreenGuiApplication();
    const QFont font;
    const QString name = QStringLiteral(
        "A very long file name that certainly needs two lines to be shown in full and then some "
        "more words at the end.pdf");
    // At 200 px the name needs two lines: the first is the name's start, the second keeps the end
    // and a shortening mark; a short name fits one line.
    const QStringList lines = ArrivalCard::nameLines(name, font, 200);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(name.startsWith(lines[0]));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("end.pdf")));
    EXPECT_TRUE(lines[1].contains(QChar(0x2026)));
    EXPECT_EQ(ArrivalCard::nameLines(QStringLiteral("a.txt"), font, 200).size(), 1);
}

TEST(ArrivalCard, FolderShowsAFolderIcon) {
    test_support::offscreenGuiApplication();
    test_support::TempDir temp;
    // Asked for a folder, pictureFor() gives an icon even for an empty directory.
    const QImage icon = ArrivalPanel::pictureFor(temp.path(), true);
    EXPECT_FALSE(icon.isNull());
}

// A stand-in notification server on a private session bus.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Each Notify call appends its summary and body; actions keeps only the latest list.
    QStringList summaries;
    QStringList bodies;
    QStringList actions;

public slots:
    // The unnamed arguments are ignored; the returned 41 is the id echoed later in ActionInvoked.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actionList, const QVariantMap&, int) {
        summaries << summary;
        bodies << body;
        actions = actionList;
        return 41;
    }
};

TEST(ArrivalNotification, WithoutAScreenTheArrivalIsANotificationThatOpensTheShelf) {
    test_support::PrivateSessionBus bus;
    // Skips when the private bus cannot start or another session bus is already in use in this
    // process.
    if (!bus.failure().empty())
        GTEST_SKIP() << bus.failure();
    if (!bus.isSessionBus())
        GTEST_SKIP() << "another session bus is in use in this process";
    test_support::offscreenGuiApplication();
    NotificationServer server;
    QDBusConnection connection = QDBusConnection::sessionBus();
    // Exporting the slots lets Notify calls on the bus reach the server, which then takes the
    // well-known service name.
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));

    ArrivalPanel panel;
    // No screen makes the panel fall back to a notification, so no window is made.
    panel.setScreenSource([] { return static_cast<QScreen*>(nullptr); });
    bool opened = false;
    QObject::connect(&panel, &ArrivalPanel::showShelfRequested, [&] { opened = true; });
    panel.show({"/tmp/Shelf/Report.pdf", SendEdge::right, false, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return !server.summaries.isEmpty(); }, 5000));
    EXPECT_EQ(server.summaries.first(), QStringLiteral("On Shelf"));
    EXPECT_EQ(server.bodies.first(), QStringLiteral("Report.pdf"));
    // Actions come as key, label pairs.
    EXPECT_EQ(server.actions, (QStringList{"show-shelf", "Show in Shelf"}));
    EXPECT_EQ(panel.panel(), nullptr);

    QDBusMessage invoked = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    // Id 41 matches what Notify returned, and the key matches the action offered.
    invoked << uint(41) << QStringLiteral("show-shelf");
    // The action counts only once the server's id for the notification is back, which nothing
    // announces: the click is repeated until it is taken.
    QElapsedTimer sent;
    EXPECT_TRUE(waitUntil(
        [&] {
            // Resends no more often than every 50 ms until the panel reacts.
            if (!opened && (!sent.isValid() || sent.elapsed() >= 50)) {
                connection.send(invoked);
                sent.start();
            }
            return opened;
        },
        5000));
}

}  // namespace
}  // namespace zephlora

#include "arrival_panel_test.moc"
