// Two zephlora tray applications on one X server, as two computers: the desk throws a card from
// its send window at the right edge of the screen with a real pointer (xdotool), and the studio
// shows it entering from the left. The ctest entry live_handoff_x11 runs this in a loopback-only
// network namespace under xvfb-run with xcompmgr; screenshots land in the screenshot folder.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "integration/zephlora_process.h"

namespace zephlora {
namespace {

using namespace std::chrono_literals;
using testing::Home;

// The picture being sent: a colour found nowhere else on the screen, so that wherever it shows,
// the card is there.
const QColor kOrange(255, 110, 0);
// The send window's status dot once its computer is found.
const QColor kReadyGreen(0x34, 0xc7, 0x59);
// The send window's "Send" button, the one patch of this blue once the window shows a card.
const QColor kSendBlue(26, 92, 179);
// Where the test puts the send window (its size is its own).
const QRect kSendWindow(20, 300, 700, 426);

bool near(QRgb pixel, const QColor& colour, int tolerance) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Where `colour` shows in `area` of `image`, and on how many pixels.
struct Found {
    QRect box;
    int pixels = 0;
};

Found find(const QImage& image, const QColor& colour, QRect area, int tolerance = 40) {
    Found found;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!near(line[x], colour, tolerance))
                continue;
            found.box = found.box.united(QRect(x, y, 1, 1));
            ++found.pixels;
        }
    }
    return found;
}

// Runs the event loop until `done` holds or `timeout` passes.
template <typename Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(40ms);
    }
    return true;
}

class TwoTrayAppsX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a real X server (QT_QPA_PLATFORM=xcb)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "needs xdotool";
        static int argc = 1;
        static char name[] = "zephlora_live_handoff_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QGuiApplication(argc, argv);
        screen = QGuiApplication::primaryScreen();
        // Both ends say each step of the preview: what to read first when a pose goes missing.
        qputenv("QT_LOGGING_RULES", "zephlora.preview.debug=true");
        qputenv("QT_MESSAGE_PATTERN",
                "%{time process} %{if-category}%{category}: %{endif}%{message}");
        ASSERT_TRUE(root.isValid());
        studio =
            std::make_unique<Home>(std::filesystem::path(root.path().toStdString()) / "studio");
        desk = std::make_unique<Home>(std::filesystem::path(root.path().toStdString()) / "desk");
    }
    void TearDown() override {
        for (QProcess* process : {studioApp.get(), deskApp.get()}) {
            if (process)
                testing::stopWith(*process, SIGTERM, 10s);
        }
        // What the two applications said is the first thing to read when the test fails.
        if (HasFailure()) {
            for (const auto& [name, process] :
                 {std::pair{"studio", studioApp.get()}, std::pair{"desk", deskApp.get()}}) {
                if (process)
                    std::cerr << "--- " << name << " stderr:\n"
                              << process->readAllStandardError().toStdString();
            }
        }
    }

    QImage shot(const std::string& name = {}) {
        QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
#ifdef ZEPHLORA_SCREENSHOT_DIR
        if (!name.empty()) {
            QDir().mkpath(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR));
            image.save(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR "/") +
                       QString::fromStdString(shotPrefix + name) + QStringLiteral(".png"));
        }
#endif
        return image;
    }

    static void xdotool(const QStringList& arguments) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
            << "xdotool " << arguments.join(' ').toStdString();
    }
    // The windows whose names match `pattern`, once there is one (bounded), and what the last
    // search said. Searched afresh each time: a window that goes while xdotool reads it (Qt makes
    // and drops helper windows as it starts) ends that search with an X error.
    static QStringList windowsNamed(const QString& pattern, std::string* said = nullptr) {
        QStringList found;
        waitFor(
            [&] {
                QProcess search;
                search.start(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--name"), pattern});
                search.waitForFinished(10000);
                found = QString::fromUtf8(search.readAllStandardOutput())
                            .split('\n', Qt::SkipEmptyParts);
                if (said)
                    *said = search.readAllStandardError().toStdString();
                return !found.isEmpty();
            },
            30s);
        return found;
    }
    void pointerTo(QPoint point) {
        xdotool(
            {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
    }
    // Moves the held pointer to `to` in a few steps, as a hand would.
    void dragTo(QPoint from, QPoint to, int steps = 6) {
        for (int i = 1; i <= steps; ++i)
            pointerTo(from + (to - from) * i / steps);
    }

    // The receiving screen's left band, where a card thrown at the desk's right edge enters.
    QRect enteringBand() const {
        return {0, 0, 60, screen->geometry().height()};
    }
    // The desk's right band, where its own overlay draws the card it holds over the edge.
    QRect leavingBand() const {
        const QRect area = screen->geometry();
        return {area.width() - 60, 0, 60, area.height()};
    }

    // Whether both edges come clear of the picture in time; a screenshot shows what stayed.
    bool screenClears(const std::string& name, std::chrono::milliseconds timeout) {
        const bool clear = waitFor(
            [&] {
                const QImage image = shot();
                return find(image, kOrange, enteringBand()).pixels == 0 &&
                       find(image, kOrange, leavingBand()).pixels == 0;
            },
            timeout);
        if (!clear)
            shot(name + "-stuck");
        return clear;
    }

    std::vector<std::string> shelfItems() const {
        const testing::Outcome list = studio->run({QStringLiteral("shelf")});
        std::vector<std::string> names;
        for (const QString& line : list.out.split('\n', Qt::SkipEmptyParts)) {
            if (line != QLatin1String("The Shelf is empty."))
                names.push_back(line.toStdString());
        }
        return names;
    }

    // The files of the items on the studio's Shelf, read from its folder.
    std::vector<std::filesystem::path> shelfPayloads() const {
        std::vector<std::filesystem::path> payloads;
        std::error_code error;
        for (const auto& item : std::filesystem::directory_iterator(studio->shelf(), error)) {
            if (item.path().filename().string().starts_with('.'))
                continue;  // still being received
            for (const auto& file :
                 std::filesystem::directory_iterator(item.path() / "payload", error))
                payloads.push_back(file.path());
        }
        return payloads;
    }

    // Pairs the desk with the studio, starts both tray apps with a picture opened into the desk's
    // send window, and waits until that window shows the picture's card and has found the studio.
    void startWithPicture() {
        // The studio's pairing, given to the desk as a computer to send to.
        const testing::Outcome code = studio->run({QStringLiteral("code")});
        ASSERT_EQ(code.exitCode, 0) << code.err.toStdString();
        const QString pairingCode = code.out.trimmed().split('\n').last();
        const testing::Outcome paired = desk->run(
            {QStringLiteral("pair"), QStringLiteral("mac"), QStringLiteral("Studio"), pairingCode});
        ASSERT_EQ(paired.exitCode, 0) << paired.err.toStdString();

        picture = QString::fromStdString((desk->root() / "Holiday.png").string());
        {
            QImage image(640, 400, QImage::Format_RGB32);
            image.fill(kOrange);
            ASSERT_TRUE(image.save(picture));
        }

        studioApp = studio->start({});
        deskApp = desk->start(
            {QStringLiteral("open"), QStringLiteral("--to"), QStringLiteral("computer"), picture});
        // No window manager places windows here: put the send window at the left, above the Shelf
        // windows, so that the card has a long way to the right edge, and the Shelf windows (which
        // show what arrives) away from both edges.
        std::string said;
        const QStringList sendWindows = windowsNamed(QStringLiteral("^Send to Studio"), &said);
        ASSERT_FALSE(sendWindows.isEmpty()) << "no send window; xdotool: " << said;
        sendWindow = sendWindows.first();
        const auto arrangeWindows = [&] {
            for (const QString& shelf : windowsNamed(QStringLiteral("^zephlora$")))
                xdotool({QStringLiteral("windowmove"), shelf, QStringLiteral("300"),
                         QStringLiteral("0")});
            xdotool({QStringLiteral("windowraise"), sendWindow});
        };
        xdotool({QStringLiteral("windowmove"), sendWindow, QString::number(kSendWindow.x()),
                 QString::number(kSendWindow.y())});

        // The desk's send window shows the card and has found the studio.
        const bool ready = waitFor(
            [&] {
                // The Shelf windows may come up after it.
                arrangeWindows();
                const QImage image = shot();
                const Found orange = find(image, kOrange, image.rect());
                card = orange.box;
                return orange.pixels > 20000 &&
                       find(image, kReadyGreen, kSendWindow, 12).pixels >= 12;
            },
            40s);
        if (!ready)
            shot("desk-not-ready");
        ASSERT_TRUE(ready) << "no send window with a card and a found computer";
        shot("desk-ready");
    }

    QTemporaryDir root;
    std::unique_ptr<Home> studio;
    std::unique_ptr<Home> desk;
    std::unique_ptr<QProcess> studioApp;
    std::unique_ptr<QProcess> deskApp;
    QScreen* screen = nullptr;
    // What this test's screenshots are named after.
    std::string shotPrefix = "live-handoff-";
    // Set by startWithPicture().
    QString picture;
    QString sendWindow;
    QRect card;  // where the send window shows the picture
};

TEST_F(TwoTrayAppsX11, ThrownCardEntersTheOtherScreenAndIsSentOncePerRelease) {
    ASSERT_NO_FATAL_FAILURE(startWithPicture());
    const QPoint grip(card.left() + 12, card.center().y());
    const int screenRight = screen->geometry().width() - 1;

    // Three poses further and further across the right edge: each shows on the studio's left.
    // The bounds are wide because a loaded two-core machine may take seconds per frame; the waits
    // end as soon as the picture is there.
    pointerTo(grip);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    dragTo(grip, grip + QPoint(8, 0), 2);
    int lastWidth = 0;
    const std::vector<QPoint> poses = {{screenRight - 340, grip.y() - 60},
                                       {screenRight - 180, grip.y()},
                                       {screenRight, grip.y() + 80}};
    QPoint at = grip + QPoint(8, 0);
    for (std::size_t i = 0; i < poses.size(); ++i) {
        dragTo(at, poses[i]);
        at = poses[i];
        Found entering;
        const bool reached = waitFor(
            [&] {
                const QImage image = shot();
                entering = find(image, kOrange, {0, 0, 480, image.height()});
                return entering.box.left() == 0 && entering.box.width() > lastWidth + 20;
            },
            15s);
        if (!reached)
            shot("pose-" + std::to_string(i + 1) + "-missing");
        ASSERT_TRUE(reached) << "pose " << i << " did not reach the studio";
        lastWidth = entering.box.width();
        shot("pose-" + std::to_string(i + 1));
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return shelfItems().size() == 1; }, 20s)) << "nothing arrived";
    shot("released");
    // The arrival card has come and gone; the screen is clear of the picture but for the window.
    ASSERT_TRUE(screenClears("after-arrival", 8s));

    // Escape over the edge, then a release back inside the screen: neither sends, and neither
    // leaves a card on the screen.
    for (const bool escape : {true, false}) {
        pointerTo(grip);
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        dragTo(grip, {screenRight, grip.y()});
        ASSERT_TRUE(
            waitFor([&] { return find(shot(), kOrange, enteringBand()).pixels > 1000; }, 15s));
        if (escape) {
            xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        } else {
            dragTo({screenRight, grip.y()}, grip + QPoint(30, 0));
        }
        const std::string name = escape ? "after-escape" : "after-release-inside";
        EXPECT_TRUE(screenClears(name, 10s)) << name << ": a card stayed on the screen";
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        // The card is back in the send window, where it was.
        EXPECT_TRUE(waitFor([&] { return find(shot(), kOrange, card).pixels > 20000; }, 10s))
            << name;
        shot(name);
    }

    // One more throw: once it has arrived, the studio holds two items, so the two drags that
    // ended away from the edge sent nothing (a send blocks every drag until it is done).
    pointerTo(grip);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    dragTo(grip, {screenRight, grip.y()});
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return shelfItems().size() >= 2; }, 20s));
    EXPECT_EQ(shelfItems().size(), 2u);
}

// The plain way: the item opened into the send window goes over with its "Send" button, arrives
// on the studio's Shelf byte for byte, and the send window says how it went.
TEST_F(TwoTrayAppsX11, SendButtonPutsTheOpenedItemOnTheOtherShelf) {
    shotPrefix = "send-button-";
    ASSERT_NO_FATAL_FAILURE(startWithPicture());
    // The footer is below the card; what it says before the send is kept to compare with after.
    const QRect footer(kSendWindow.left(), card.bottom() + 1, kSendWindow.width(),
                       kSendWindow.bottom() - card.bottom());
    Found button;
    ASSERT_TRUE(waitFor(
        [&] {
            button = find(shot(), kSendBlue, footer, 12);
            return button.pixels > 300;
        },
        10s))
        << "no Send button under the card";
    const QImage before = shot("before").copy(footer);
    const QRect footerText(footer.left(), footer.top(), button.box.left() - footer.left(),
                           footer.height());

    pointerTo(button.box.center());
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    // Away from the button, so that the pointer does not hide what the footer says.
    pointerTo({kSendWindow.left() + 4, kSendWindow.top() - 20});

    ASSERT_TRUE(waitFor([&] { return shelfPayloads().size() == 1; }, 30s)) << "nothing arrived";
    const std::vector<std::filesystem::path> payloads = shelfPayloads();
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads.front().filename(), "Holiday.png");
    QFile sent(picture);
    QFile received(QString::fromStdString(payloads.front().string()));
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_TRUE(received.readAll() == sent.readAll()) << "the bytes differ";
    EXPECT_EQ(shelfItems().size(), 1u);

    // The send is over once the button is enabled again, and the footer then says something
    // other than what it said before.
    const bool told = waitFor(
        [&] {
            const QImage image = shot();
            return find(image, kSendBlue, footer, 12).pixels > 300 &&
                   image.copy(footerText) != before.copy(footerText.translated(-footer.topLeft()));
        },
        20s);
    shot("sent");
    EXPECT_TRUE(told) << "the send window did not change its footer after the send";
}

}  // namespace
}  // namespace zephlora
