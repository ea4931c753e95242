// The send window's chooser asks the desktop portal's file chooser over D-Bus and falls back to
// Qt's dialog when no portal answers. A private dbus-daemon with a stand-in portal plays the
// desktop.
#include "sender/ui/item_chooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileDialog>
#include <QTimer>
#include <QWindow>

#include <optional>
#include <vector>

#include "sender/ui/portal_file_chooser.h"
#include "support/event_loop.h"
#include "support/private_session_bus.h"

namespace zephlora {
namespace {

using test_support::PrivateSessionBus;
using test_support::waitUntil;

// The desktop portal's bus name and object path; the fake takes both on the private bus, so the
// chooser finds it where it would look for the real portal.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The program's one application, whichever of its tests comes first.
QApplication* application() {
    // Reuses any application another test in this binary has already made, since a process can
    // hold only one QCoreApplication.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    // Passing 0 to setenv keeps any platform already set in the environment. argc and argv are
    // static because QApplication keeps references to them for its whole life.
    static int argc = 1;
    static char name[] = "zephlora_sender_ui_tests";
    static char* argv[] = {name, nullptr};
    // The application is never deleted, so later tests find it through
    // QCoreApplication::instance().
    return new QApplication(argc, argv);
}

// What the stand-in portal does when asked.
enum class Behaviour { respond, errorReply, silent, vanish };

// Stands in for xdg-desktop-portal's FileChooser: records the question, replies with the
// request's path and answers on it with Response, as the real one does once the user is done.
class FakeFileChooserPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    // The fake keeps its own connection, so it can send the Response signal and give up the
    // service name in the vanish case.
    FakeFileChooserPortal(QDBusConnection connection, Behaviour behaviour, uint code,
                          QStringList uris)
        : connection_(std::move(connection)),
          behaviour_(behaviour),
          code_(code),
          uris_(std::move(uris)) {}

    // What the last OpenFile call asked, kept for the test to inspect; questions counts the calls,
    // so a repeated request would show.
    int questions = 0;
    QString parentWindow;
    QString title;
    QVariantMap options;

public slots:
    QDBusObjectPath OpenFile(const QString& parent, const QString& dialogTitle,
                             const QVariantMap& dialogOptions) {
        ++questions;
        parentWindow = parent;
        title = dialogTitle;
        options = dialogOptions;
        // The request's path is known to both sides from the caller's name and its token.
        QString sender = message().service().mid(1);
        // message().service() is the caller's unique name, such as ":1.42". Dropping the colon and
        // turning dots into underscores gives "1_42". The request path is then kPath/request/1_42/
        // followed by the handle_token option.
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                                dialogOptions.value(QStringLiteral("handle_token")).toString();
        switch (behaviour_) {
            case Behaviour::errorReply:
                // Answers with a D-Bus error instead of a path, so the call itself fails for the
                // chooser.
                sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                               QStringLiteral("No file chooser backend"));
                return {};
            case Behaviour::silent:
                // A delayed reply that is never sent, so the caller waits until its own timeout.
                setDelayedReply(true);
                return {};
            case Behaviour::vanish:
                // Returns the request path normally, then gives up the portal's name on the next
                // event-loop turn, so the name vanishes before any Response arrives.
                QTimer::singleShot(0, this, [this] { connection_.unregisterService(kService); });
                break;
            case Behaviour::respond:
                // The Response is sent on the next event-loop turn, after the reply carrying the
                // path. By the cases below, code 0 with a URI means chosen, 1 means cancelled, and
                // any other code is a different ending; uris carries the chosen URLs.
                QTimer::singleShot(0, this, [this, request] {
                    QDBusMessage response = QDBusMessage::createSignal(
                        request, QStringLiteral("org.freedesktop.portal.Request"),
                        QStringLiteral("Response"));
                    response << code_ << QVariantMap{{QStringLiteral("uris"), uris_}};
                    connection_.send(response);
                });
                break;
        }
        return QDBusObjectPath(request);
    }

private:
    QDBusConnection connection_;
    Behaviour behaviour_;
    uint code_;
    QStringList uris_;
};

class ItemChooserTest : public ::testing::Test {
protected:
    // Skips when no private dbus-daemon could be started. Two named connections to that bus play
    // the portal and the application, so calls and signals really cross the bus.
    void SetUp() override {
        application();
        if (!bus_.failure().empty())
            GTEST_SKIP() << bus_.failure();
        portalSide_ = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("portal"));
        appSide_ = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("app"));
        ASSERT_TRUE(portalSide_.isConnected());
        ASSERT_TRUE(appSide_.isConnected());
    }
    // Removes the object and closes both named connections, so the next test can connect again
    // under the names "portal" and "app".
    void TearDown() override {
        portalSide_.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    }

    // Exports every slot of the fake at the portal path and takes the portal's service name. The
    // returned fake must outlive both registrations; the loop below ends them before the fake is
    // destroyed.
    std::unique_ptr<FakeFileChooserPortal> startPortal(Behaviour behaviour, uint code,
                                                       QStringList uris) {
        auto portal =
            std::make_unique<FakeFileChooserPortal>(portalSide_, behaviour, code, std::move(uris));
        EXPECT_TRUE(
            portalSide_.registerObject(kPath, portal.get(), QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(portalSide_.registerService(kService));
        return portal;
    }

    PrivateSessionBus bus_;
    // QDBusConnection has no default constructor, so these start with an empty name and SetUp
    // replaces them.
    QDBusConnection portalSide_{QString()};
    QDBusConnection appSide_{QString()};
};

TEST_F(ItemChooserTest, PortalAnswersOrHandsOverToTheFallback) {
    const QUrl report = QUrl::fromLocalFile(QStringLiteral("/home/ada/Report Q1 \u00e9.pdf"));
    const QUrl photos = QUrl::fromLocalFile(QStringLiteral("/home/ada/Photos"));
    const struct {
        const char* what;
        bool portal;
        Behaviour behaviour;
        bool folder;
        uint code;
        QStringList uris;
        std::optional<QUrl> answer;  // none: handed to the fallback
    } cases[] = {
        {"a file chosen",
         true,
         Behaviour::respond,
         false,
         0,
         {report.toString(QUrl::FullyEncoded)},
         report},
        {"a folder chosen",
         true,
         Behaviour::respond,
         true,
         0,
         {photos.toString(QUrl::FullyEncoded)},
         photos},
        {"cancelled", true, Behaviour::respond, false, 1, {}, QUrl()},
        {"chosen, yet no URI", true, Behaviour::respond, true, 0, {}, QUrl()},
        {"ended some other way", true, Behaviour::respond, false, 2, {}, std::nullopt},
        {"an error reply", true, Behaviour::errorReply, true, 0, {}, std::nullopt},
        {"no reply in time", true, Behaviour::silent, false, 0, {}, std::nullopt},
        {"the portal leaves before answering", true, Behaviour::vanish, false, 0, {}, std::nullopt},
        {"no portal on the bus", false, Behaviour::respond, true, 0, {}, std::nullopt},
    };
    // A cancel and a chosen-but-empty answer both reach the caller as one empty QUrl. An unknown
    // code, an error reply, silence, a vanished portal or no portal at all each hand over to the
    // fallback exactly once, with the same folder flag.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FakeFileChooserPortal> portal;
        if (c.portal)
            portal = startPortal(c.behaviour, c.code, c.uris);

        std::vector<QUrl> answers;
        std::vector<bool> fallbacks;
        // open gets the application's connection, no parent window, the folder flag, the dialog
        // title, a callback for an answer and one for handing over. The last argument is a timeout
        // in milliseconds, cut to 300 for the silent portal so that case ends quickly.
        PortalFileChooser::open(
            appSide_, nullptr, c.folder, QString::fromUtf8(ItemChooser::kMessage),
            [&](const QUrl& url) { answers.push_back(url); },
            [&](QWindow*, bool folder, const PortalFileChooser::Answer&) {
                fallbacks.push_back(folder);
            },
            c.behaviour == Behaviour::silent ? 300 : 15000);
        // Exactly one of the two callbacks should fire; waiting for either keeps a case from
        // hanging, and the checks below catch a second one.
        ASSERT_TRUE(waitUntil([&] { return answers.size() + fallbacks.size() > 0; }));

        if (c.answer) {
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0], *c.answer);
            EXPECT_TRUE(fallbacks.empty());
        } else {
            EXPECT_TRUE(answers.empty());
            EXPECT_EQ(fallbacks, std::vector<bool>{c.folder});
        }
        if (portal) {
            EXPECT_EQ(portal->questions, 1);
            EXPECT_EQ(portal->title, QStringLiteral("Choose a file or folder to send."));
            // No window was given, so the parent string must be empty.
            EXPECT_EQ(portal->parentWindow, QString());
            EXPECT_EQ(portal->options.value(QStringLiteral("directory")), QVariant(c.folder));
            EXPECT_EQ(portal->options.value(QStringLiteral("multiple")), QVariant(false));
            // handle_token must not be empty, because it forms the last segment of the request
            // path that the Response is sent on.
            EXPECT_FALSE(
                portal->options.value(QStringLiteral("handle_token")).toString().isEmpty());
            // Gives up the name and the object before the unique_ptr destroys the fake, so the
            // next case can register its own.
            portalSide_.unregisterService(kService);
            portalSide_.unregisterObject(kPath);
        }
    }
}

// The portal places its dialog over the send window: by X11 window id where there is one, and
// nowhere in particular without a window or off X11.
TEST(PortalFileChooserParent, NamesTheWindowOnX11Only) {
    application();
    QWindow window;
    window.create();
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    // On X11 the parent is "x11:" followed by the window id in hex, so id 0x3a00007 gives
    // "x11:3a00007". On any other platform, including offscreen, the result is empty.
    EXPECT_EQ(PortalFileChooser::parentWindowId(&window),
              x11 ? QStringLiteral("x11:") + QString::number(window.winId(), 16) : QString());
    EXPECT_EQ(PortalFileChooser::parentWindowId(nullptr), QString());
}

// With no portal the person still gets Qt's dialog, for a file or a folder, and cancelling it
// answers once with nothing.
TEST_F(ItemChooserTest, WithoutAPortalQtsDialogAsks) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        std::vector<QUrl> answers;
        // make returns the chooser function, which is called here with no parent and the folder
        // flag. No portal is registered on appSide_, so Qt's dialog must appear.
        ItemChooser::make(appSide_)(nullptr, folder, [&](QUrl url) { answers.push_back(url); });
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // The chooser does not hand out its dialog, so the test finds it among the visible
            // top-level widgets by object name.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == QLatin1String("itemChooser") && widget->isVisible())
                    dialog = qobject_cast<QFileDialog*>(widget);
            }
            return dialog != nullptr;
        }));
        // A folder asks in Directory mode and a file in ExistingFile mode.
        EXPECT_EQ(dialog->fileMode(), folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose a file or folder to send."));
        // Rejecting stands for pressing Cancel; the answer must be exactly one empty URL.
        dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return !answers.empty(); }));
        EXPECT_EQ(answers, std::vector<QUrl>{QUrl()});
    }
}

}  // namespace
}  // namespace zephlora

#include "item_chooser_test.moc"
