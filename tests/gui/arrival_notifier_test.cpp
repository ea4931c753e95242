// Arrivals while the Shelf is hidden: a desktop notification reaches a stand-in notification
// server on a private session bus, its actions act on the item, and the tray tells the state.
#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/gui/arrival_notifier.h"
#include "app/gui/tray.h"
#include "app/gui/tray_status.h"
#include "gui/gui_application.h"
#include "gui/notification_server.h"
#include "handoff/ui/arrival_panel.h"
#include "protocol/outgoing_transfer.h"
#include "protocol/transfer_payload.h"
#include "receiver/receiver.h"
#include "receiver/ui/shelf_window.h"
#include "support/fake_sender_window.h"
#include "support/file_bytes.h"
#include "support/private_session_bus.h"

// Defined at global scope, where QString lives, so argument-dependent lookup lets gtest print
// QString values in failure messages as quoted text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace zephlora {
namespace {

namespace fs = std::filesystem;

// Each test gets a private bus, a temporary home, a notification server on that bus, an
// application connection named "app", a receiver saving into root_/saved and an ArrivalNotifier
// bound to that receiver and connection.
class ArrivalNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application must exist before any widget, screen or bus connection below is made.
        test_support::guiApplication();
        // An empty failure() means the private bus started; without it nothing below can run, so
        // the test is skipped rather than failed.
        if (!bus_.failure().empty())
            GTEST_SKIP() << bus_.failure();
        ASSERT_TRUE(home_.isValid());
        root_ = fs::path(home_.path().toStdString());
        // Both XDG variables point into the temporary directory, so the receiver's data and the
        // autostart entry checked in the tray test stay inside it.
        fs::create_directories(root_ / "data");
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        // The server takes its name on the bus before the notifier is made.
        server_.emplace(bus_.address());
        ASSERT_TRUE(server_->isRegistered());
        // The connection name "app" is the one TearDown passes to disconnectFromBus.
        connection_.emplace(QDBusConnection::connectToBus(bus_.address(), QStringLiteral("app")));
        receiver_.emplace();
        receiver_->setSaveFolder(QString::fromStdString((root_ / "saved").string()));
        // The receiver has bound a port once port() is non-zero; send() connects to that port.
        ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_->port() != 0; }, 10000));
        notifier_.emplace(&*receiver_, *connection_);
    }
    // Teardown runs in reverse dependency order: the notifier goes first because it holds a
    // pointer to the receiver and uses connection_. The receiver is shut down before it is
    // destroyed. The connection object is dropped before the named bus connection is closed, and
    // the server goes last.
    void TearDown() override {
        notifier_.reset();
        if (receiver_)
            receiver_->shutdown();
        receiver_.reset();
        connection_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        server_.reset();
    }

    // Sends a file to the receiver over loopback, as a peer would, and waits for its arrival.
    QString send(const std::string& name, const std::string& content) {
        // The peer reads the real bytes from this file under root_.
        const fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << content;
        QString arrived;
        // The connection is kept so it can be cut before `arrived`, which the lambda captures by
        // reference, goes out of scope.
        const auto connection =
            QObject::connect(&*receiver_, &Receiver::itemArrivedFrom,
                             [&arrived](const QString& id, const QString&) { arrived = id; });
        // The receiver works in this thread's event loop, which qWaitFor keeps turning, so the
        // peer has to send from a thread of its own.
        std::thread peer([&] {
            TransferPayload payload{path, static_cast<std::int64_t>(content.size()), std::nullopt};
            Transfer::sendTransfer(payload, name, SendEdge::right, std::nullopt,
                                   {"127.0.0.1", receiver_->port()}, receiver_->pairing()->secret,
                                   {});
        });
        // This is an EXPECT rather than an ASSERT. An ASSERT would return before join(), and
        // destroying a joinable std::thread calls std::terminate.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !arrived.isEmpty(); }, 15000));
        peer.join();
        QObject::disconnect(connection);
        return arrived;
    }

    // Members are destroyed in reverse order, so bus_ outlives everything that uses its address.
    test_support::PrivateSessionBus bus_;
    QTemporaryDir home_;
    fs::path root_;
    std::optional<test_support::NotificationServer> server_;
    std::optional<QDBusConnection> connection_;
    // The members are optionals so SetUp can build them after the skip check and TearDown can
    // destroy them in its own order.
    std::optional<Receiver> receiver_;
    std::optional<ArrivalNotifier> notifier_;
};

TEST_F(ArrivalNotifierTest, HiddenShelfNotifiesWithPictureSenderAndActions) {
    // A 64x48 PNG encoded in memory becomes the file's content, so the image hint can later be
    // checked by its size.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(0x2a, 0x9d, 0x8f));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    // Zero means nothing has been posted yet; the server's ids start at 1.
    uint postedId = 0;
    QObject::connect(&*notifier_, &ArrivalNotifier::posted,
                     [&postedId](uint notification, const QString&) { postedId = notification; });
    const QString id = send("photo.png", png.toStdString());
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return postedId != 0; }, 5000));
    // Exactly one Notify call must have reached the server.
    ASSERT_EQ(server_->received().size(), 1u);
    const auto& notification = server_->received().front();
    EXPECT_EQ(notification.summary, QStringLiteral("photo.png"));
    EXPECT_EQ(notification.body, QStringLiteral("From 127.0.0.1"));
    // Actions come as key/label pairs. "default" is a click on the card itself and shares its
    // label with "show".
    EXPECT_EQ(notification.actions,
              (QStringList{"default", "Show in Shelf", "show", "Show in Shelf", "save", "Save"}));
    // The image-path hint is a URL; it is turned back into a local path and loaded to compare
    // sizes.
    const QString image = notification.hints.value(QStringLiteral("image-path")).toString();
    EXPECT_TRUE(QImage(QUrl(image).toLocalFile()).size() == QSize(64, 48)) << image.toStdString();
    EXPECT_EQ(notifier_->unseen(), 1);
    QDir().mkpath(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR));
    ASSERT_TRUE(test_support::NotificationServer::draw(notification)
                    .save(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR "/notification.png")));

    // "Show in Shelf" asks for the Shelf with this item; "Save" saves it.
    QString shown;
    QObject::connect(&*notifier_, &ArrivalNotifier::showShelfRequested,
                     [&shown](const QString& item) { shown = item; });
    // invoke() emits ActionInvoked on the bus, as a desktop does when the user clicks the button.
    server_->invoke(postedId, QStringLiteral("show"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == id; }, 5000));
    // The notifier never posted this id; the save checked below is only expected from the matching
    // id that follows.
    server_->invoke(postedId + 100, QStringLiteral("save"));  // another program's notification
    server_->invoke(postedId, QStringLiteral("save"));
    // Saving takes the item off the shelf, and the file appears under the save folder set in
    // SetUp.
    EXPECT_TRUE(QTest::qWaitFor([&] { return receiver_->shelf().empty(); }, 5000));
    EXPECT_TRUE(fs::exists(root_ / "saved" / "photo.png"));

    // Opening the Shelf clears the count.
    notifier_->setShelfVisible(true);
    // Opening the Shelf also resets the unseen count to zero.
    EXPECT_EQ(notifier_->unseen(), 0);
}

TEST_F(ArrivalNotifierTest, NoNotificationWhereTheShelfOrTheArrivalPanelShowedIt) {
    int posted = 0;
    // The slot ignores the signal's arguments and only counts posts.
    QObject::connect(&*notifier_, &ArrivalNotifier::posted, [&posted] { ++posted; });
    // The arrival panel hears of the arrival as the notifier does and claims it.
    const auto panel =
        QObject::connect(&*receiver_, &Receiver::itemArrivedFrom,
                         [this](const QString& id) { notifier_->arrivalPanelShown(id); });
    // The panel claims this item, so it is counted as unseen but is not announced.
    ASSERT_FALSE(send("panel.txt", "shown by the panel").isEmpty());
    EXPECT_EQ(notifier_->unseen(), 1);  // new, though not announced
    // Opening the Shelf drops the count from 1 to 0, and visible.txt arrives while the Shelf is
    // shown.
    notifier_->setShelfVisible(true);
    ASSERT_FALSE(send("visible.txt", "seen in the Shelf").isEmpty());
    notifier_->setShelfVisible(false);
    QObject::disconnect(panel);
    // Only this arrival has neither the panel nor a visible Shelf, so it is the one notification.
    ASSERT_FALSE(send("hidden.txt", "nobody saw this").isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted == 1; }, 5000));
    ASSERT_EQ(server_->received().size(), 1u);
    EXPECT_EQ(server_->received().front().summary, QStringLiteral("hidden.txt"));
    // Text content carries no image-path hint.
    EXPECT_FALSE(server_->received().front().hints.contains(QStringLiteral("image-path")));
    // The count is 1 and not 2, so visible.txt, which arrived while the Shelf was shown, was not
    // counted.
    EXPECT_EQ(notifier_->unseen(), 1);
}

// The arrival panel's card announces an arrival instead of the notification; an arrival it
// cannot show (no main screen here, as where no overlay can be drawn) gets exactly one
// notification, the notifier's, none of the panel's own.
TEST_F(ArrivalNotifierTest, TheArrivalPanelsCardTakesTheNotificationsPlace) {
    // The receiver takes ownership of the panel; the reference stays usable because the receiver
    // outlives this scope.
    auto owned = std::make_unique<ArrivalPanel>();
    ArrivalPanel& panel = *owned;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The lambda captures `screen` by reference, so setting it to nullptr later leaves the panel
    // with nowhere to show.
    panel.setScreenSource([&screen] { return screen; });
    receiver_->setPanels(std::move(owned), nullptr);
    // follow() ties the notifier to this panel's cards, instead of the explicit arrivalPanelShown
    // calls used in the previous test.
    notifier_->follow(panel);
    QStringList posted;
    QObject::connect(&*notifier_, &ArrivalNotifier::posted,
                     [&posted](uint, const QString& id) { posted << id; });

    const QString onCard = send("card.txt", "shown on the card");
    ASSERT_FALSE(onCard.isEmpty());
    // The first arrival has a screen, so it is on the card.
    EXPECT_EQ(panel.state(), ArrivalPanel::State::showing);
    screen = nullptr;
    const QString unshown = send("nowhere.txt", "no screen to show it on");
    ASSERT_FALSE(unshown.isEmpty());
    // Replies come in the order of the calls, so a notification for the card's item would be
    // here by now.
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.contains(unshown); }, 5000));
    // Only the item without a screen was posted; card.txt never was.
    EXPECT_EQ(posted, QStringList{unshown});
    ASSERT_EQ(server_->received().size(), 1u);
    EXPECT_EQ(server_->received().front().summary, QStringLiteral("nowhere.txt"));
    // The panel posted nothing itself, so the one notification on the server is the notifier's.
    EXPECT_EQ(panel.notification().posted(), 0);
    // Both items count as unseen, whether they were shown on the card or notified.
    EXPECT_EQ(notifier_->unseen(), 2);  // both are new to the Shelf all the same
}

TEST_F(ArrivalNotifierTest, TrayMenuTooltipAndMarkFollowTheState) {
    // The window and tray share the fixture's receiver and notifier, so tray state follows the
    // same arrivals.
    ShelfWindow window(&*receiver_, ShelfWindow::Style::panel);
    Tray tray(&window, &*receiver_, &*notifier_);
    QStringList entries;
    // Separators are skipped and disabled entries are tagged, so the expected list also pins which
    // entries are enabled.
    for (QAction* action : tray.menu().actions()) {
        if (!action->isSeparator())
            entries << action->text() + (action->isEnabled() ? "" : " (disabled)");
    }
    EXPECT_EQ(entries, (QStringList{"Show Shelf", "Send to Computer", "Send to iPhone",
                                    "Send to Windows\u2026", "Show Pairing Code\u2026",
                                    "Start at Login", "Quit zephlora"}));
    // Looks up a menu entry by its exact text and returns null when none matches.
    const auto action = [&tray](const QString& text) -> QAction* {
        for (QAction* action : tray.menu().actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    };

    // Each send entry opens its own controller's window, and no other.
    const std::pair<const char*, MacSender*> sends[] = {
        {"Send to Computer", &receiver_->macSender()},
        {"Send to iPhone", &receiver_->sender()},
        {"Send to Windows\u2026", &receiver_->windowsSender()},
    };
    // Every factory is set before any trigger, so no entry can open a real sender window.
    for (const auto& [text, sender] : sends) {
        sender->setWindowFactory(test_support::FakeSenderWindow::make);
    }
    // Each trigger must show exactly its own sender's window; the others must be absent or hidden.
    for (const auto& [text, sender] : sends) {
        SCOPED_TRACE(text);
        ASSERT_NE(action(text), nullptr);
        action(text)->trigger();
        for (const auto& [otherText, other] : sends)
            EXPECT_EQ(other->window() && other->window()->isVisible(), other == sender)
                << otherText;
        // The window is closed so the next iteration starts with every window hidden.
        test_support::FakeSenderWindow::of(*sender).close();
    }
    // The factories are reset to empty once the loop is done.
    for (const auto& [text, sender] : sends)
        sender->setWindowFactory({});
    // The cache key identifies the plain icon; a different key after the arrival shows the mark
    // was drawn.
    const qint64 plain = tray.icon().icon().cacheKey();
    // The content is not a valid PNG, so the arrival carries no picture.
    ASSERT_FALSE(send("photo.png", "not really a picture").isEmpty());
    EXPECT_EQ(tray.icon().toolTip(), QStringLiteral("1 new item"));
    EXPECT_NE(tray.icon().icon().cacheKey(), plain);
    QDir().mkpath(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR));
    ASSERT_TRUE(tray.icon().icon().pixmap(64, 64).save(
        QStringLiteral(ZEPHLORA_SCREENSHOT_DIR "/tray-icon-new.png")));
    // Showing the Shelf clears the count, so the tooltip changes and the icon goes back to the
    // plain one.
    notifier_->setShelfVisible(true);
    EXPECT_NE(tray.icon().toolTip(), QStringLiteral("1 new item"));
    EXPECT_EQ(tray.icon().icon().cacheKey(), plain);

    // Start at Login writes the autostart entry and takes it away again.
    QAction* login = action(QStringLiteral("Start at Login"));
    ASSERT_NE(login, nullptr);
    login->trigger();
    // The entry path follows from XDG_CONFIG_HOME as set in SetUp.
    const fs::path entry = root_ / "config" / "autostart" / "zephlora.desktop";
    ASSERT_TRUE(fs::exists(entry));
    const std::string text = test_support::readAll(entry);
    // The Exec line must quote the running test binary's path.
    EXPECT_NE(text.find("Exec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\""),
              std::string::npos);
    EXPECT_TRUE(login->isChecked());
    // A second trigger removes the entry and unchecks the action.
    login->trigger();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(login->isChecked());

    // The menu pops up and events are processed so it is laid out before grab() captures it.
    tray.menu().popup(QPoint(0, 0));
    QApplication::processEvents();
    ASSERT_TRUE(tray.menu().grab().save(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR "/tray-menu.png")));
    tray.menu().hide();
}

// Each case gives a status and the one text it must produce. The cases rank the states: a transfer
// in progress wins over new items, new items win over an unavailable connection, and a percent of
// -1 leaves out the progress figure.
TEST(TrayStatus, SaysTheMostPressingState) {
    using C = TrayStatus::Connection;
    const struct {
        TrayStatus status;
        const char* text;
    } cases[] = {
        {{C::ready, {}, {}, -1, 0}, "Ready"},
        {{C::starting, {}, {}, -1, 0}, "Starting\u2026"},
        {{C::unavailable, "zephlora is already receiving on this computer (process 7)", {}, -1, 0},
         "zephlora is already receiving on this computer (process 7)"},
        {{C::ready, {}, {}, -1, 1}, "1 new item"},
        {{C::unavailable, "Offline", {}, -1, 2}, "2 new items"},
        {{C::ready, {}, "photo.png", 40, 2}, "Receiving photo.png 40 %"},
        {{C::ready, {}, "photo.png", -1, 0}, "Receiving photo.png"},
    };
    // Every case is checked in the same way, by comparing status.text() with the expected string.
    for (const auto& c : cases)
        EXPECT_EQ(c.status.text().toStdString(), c.text);
}

}  // namespace
}  // namespace zephlora
