// The drag-out grip on Qt's offscreen platform. A real X11 drag (another program taking the drop)
// cannot run offscreen, so the platform drag is replaced by a runner that looks at what the drag
// would carry and answers as a drop target would; everything before and after it is real: the
// mouse handling, the copy on the export queue, the data offered and the clean-up.
#include "media/ui/shelf_drag_handle.h"
#include "support/event_loop.h"
#include "support/offscreen_app.h"
#include "support/private_session_bus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zephlora {
namespace {

using test_support::spin;
using test_support::waitUntil;

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The relative paths and contents of a file or tree, for comparing copies.
std::vector<std::pair<std::string, std::string>> contents(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> result;
    if (fs::is_regular_file(root))
        return {{"", readAll(root)}};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        result.emplace_back(fs::relative(entry.path(), root).string(),
                            entry.is_regular_file() ? readAll(entry.path()) : "<folder>");
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Drag folders left below the export root.
int leftovers() {
    const fs::path root = ShelfDragHandle::exportRoot();
    std::error_code error;
    if (!fs::exists(root, error))
        return 0;
    return static_cast<int>(std::distance(fs::directory_iterator(root), fs::directory_iterator()));
}

struct DropSeen {
    QList<QUrl> urls;
    QStringList formats;
    QByteArray portalKey;
    std::vector<std::pair<std::string, std::string>> contents;
    QSize imageSize;
};

class ShelfDragHandleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() == nullptr) {
            // No session bus: the tests never reach a real document portal.
            // (Not merely unset: under X11 the D-Bus library would launch a bus of its own.)
            qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
            test_support::offscreenGuiApplication();
        }
    }

    void SetUp() override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            GTEST_SKIP() << "needs a QGuiApplication, and this run made a QCoreApplication "
                            "first: run it alone (ctest does)";
        }
        root_ = fs::temp_directory_path() / ("zephlora-drag-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((root_ / "cache").string()));

        window_ = std::make_unique<QQuickWindow>();
        window_->resize(100, 100);
        handle_ = new ShelfDragHandle(window_->contentItem());
        handle_->setSize(QSizeF(24, 24));
        window_->show();
        QObject::connect(
            handle_, &ShelfDragHandle::placed,
            [this](const QString& id, const QString& path) { placed_.emplace_back(id, path); });
        QObject::connect(handle_, &ShelfDragHandle::failed,
                         [this](const QString& text) { failed_.push_back(text); });
        handle_->setDragRunner([this](QMimeData* data, const QPixmap& image) {
            std::unique_ptr<QMimeData> owned(data);
            DropSeen seen{data->urls(),
                          data->formats(),
                          data->data(QString::fromLatin1(ShelfDragHandle::kPortalMimeType)),
                          {},
                          image.deviceIndependentSize().toSize()};
            if (seen.urls.size() == 1 && seen.urls[0].isLocalFile())
                seen.contents = contents(seen.urls[0].toLocalFile().toStdString());
            drops_.push_back(seen);
            return answer_;
        });
    }

    void TearDown() override {
        window_.reset();
        std::error_code ignored;  // a removal on the export queue may still be running
        fs::remove_all(root_, ignored);
    }

    // An item on a Shelf laid out as the storage lays it out.
    fs::path shelfItem(const std::string& name) {
        const fs::path payload = root_ / "Shelf" / id_ / "payload" / name;
        handle_->setItemId(QString::fromStdString(id_));
        handle_->setPayloadPath(QString::fromStdString(payload.string()));
        handle_->setName(QString::fromStdString(name));
        return payload;
    }

    void mouse(QEvent::Type type, QPointF position) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, window_->mapToGlobal(position), button, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &event);
    }
    void press(QPointF at) { mouse(QEvent::MouseButtonPress, at); }
    void moveTo(QPointF to) { mouse(QEvent::MouseMove, to); }
    void release(QPointF at) { mouse(QEvent::MouseButtonRelease, at); }

    bool settled() {
        return waitUntil([this] { return !handle_->busy(); });
    }

    // A real drag from the grip to `drop` on the screen, as a hand on the mouse makes it: press,
    // a move past the threshold, a pause for the copy, then the way to the drop and a release.
    bool dragWithPointer(const QString& xdotool, QPoint drop) {
        const QPoint grip = window_->mapToGlobal(QPoint(12, 12));
        const auto at = [](QPoint p) {
            return QString::number(p.x()) + " " + QString::number(p.y());
        };
        QProcess pointer;
        pointer.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             xdotool + " mousemove " + at(grip) + " sleep 0.3 mousedown 1 sleep 0.2" +
                 " mousemove " + at(grip + QPoint(8, 0)) + " sleep 1" + " mousemove " +
                 at(drop - QPoint(60, 0)) + " sleep 0.3" + " mousemove " + at(drop) + " sleep 0.3" +
                 " mousemove " + at(drop + QPoint(2, 2)) + " sleep 0.5 mouseup 1"});
        return waitUntil([&] { return pointer.state() == QProcess::NotRunning; }, 20000);
    }

    const std::string id_ = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    fs::path root_;
    std::unique_ptr<QQuickWindow> window_;
    ShelfDragHandle* handle_ = nullptr;
    Qt::DropAction answer_ = Qt::CopyAction;
    std::vector<DropSeen> drops_;
    std::vector<std::pair<QString, QString>> placed_;
    QStringList failed_;
};

struct ItemCase {
    const char* label;
    std::string name;
    bool isFolder;
};

std::ostream& operator<<(std::ostream& out, const ItemCase& c) {
    return out << c.label;
}

class ShelfDragHandleItemTest : public ShelfDragHandleTest,
                                public ::testing::WithParamInterface<ItemCase> {};

TEST_P(ShelfDragHandleItemTest, TakenDropGetsACompleteCopyUnderTheItemsName) {
    const ItemCase& c = GetParam();
    const fs::path payload = shelfItem(c.name);
    handle_->setIsFolder(c.isFolder);
    if (c.isFolder) {
        write(payload / "notes.txt", "first");
        write(payload / "Trip" / "day 1.txt", std::string(300000, 'x'));
        fs::create_directories(payload / "empty");
    } else {
        write(payload, std::string(200000, 'r'));
    }

    press({10, 10});
    moveTo({14, 10});
    ASSERT_TRUE(settled());
    ASSERT_EQ(drops_.size(), 1u);
    const DropSeen& drop = drops_[0];
    ASSERT_EQ(drop.urls.size(), 1u);
    EXPECT_TRUE(drop.formats.contains(QStringLiteral("text/uri-list")));
    EXPECT_FALSE(drop.formats.contains(QString::fromLatin1(ShelfDragHandle::kPortalMimeType)))
        << "no portal runs here, so no key can be offered";
    EXPECT_EQ(drop.imageSize, QSize(40, 40));

    const fs::path copy = drop.urls[0].toLocalFile().toStdString();
    EXPECT_EQ(copy.filename().string(), c.name);
    EXPECT_EQ(copy.parent_path().parent_path(), ShelfDragHandle::exportRoot());
    EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all)
        << "the drag's folder is private";
    EXPECT_EQ(fs::is_directory(copy), c.isFolder);
    // The copy was complete when the drag began: the drop target read all of it.
    EXPECT_EQ(drop.contents, contents(payload));

    // A drop through the file URI confirms nothing (the target may cancel its own copy): the
    // item stays on the Shelf, and the copy stays for the target to read after the drop.
    EXPECT_TRUE(placed_.empty());
    EXPECT_TRUE(failed_.isEmpty());
    spin(200);
    EXPECT_EQ(contents(copy), contents(payload));
    EXPECT_TRUE(fs::exists(payload)) << "the grip never removes the Shelf's content itself";
}

// A file manager that took the URI copies in the background, maybe after asking whether to
// replace a file; the drag's copy goes only when the grace period is over and nobody reads it.
TEST_F(ShelfDragHandleTest, CopyTakenThroughTheUriGoesOnceTheTargetStopsReadingIt) {
    const fs::path payload = shelfItem("Report.pdf");
    write(payload, "report");
    handle_->setCopyTiming(100, 100);
    QProcess reader;
    fs::path copy;
    handle_->setDragRunner([&](QMimeData* data, const QPixmap&) {
        std::unique_ptr<QMimeData> owned(data);
        copy = data->urls().at(0).toLocalFile().toStdString();
        // Holds the copy open until its input ends.
        reader.start(QStringLiteral("sh"),
                     {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; echo open; read x"),
                      QString::fromStdString(copy.string())});
        EXPECT_TRUE(reader.waitForReadyRead(5000));
        return Qt::CopyAction;
    });

    press({10, 10});
    moveTo({14, 10});
    ASSERT_TRUE(settled());
    ASSERT_FALSE(copy.empty());
    EXPECT_FALSE(waitUntil([&] { return !fs::exists(copy); }, 1000))
        << "removed while the target still reads it";
    reader.closeWriteChannel();
    ASSERT_TRUE(reader.waitForFinished(5000));
    EXPECT_TRUE(waitUntil([] { return leftovers() == 0; }, 5000));
    EXPECT_TRUE(placed_.empty());
    EXPECT_EQ(readAll(payload), "report") << "the item stays on the Shelf";
}

INSTANTIATE_TEST_SUITE_P(Items, ShelfDragHandleItemTest,
                         ::testing::Values(ItemCase{"File", "Report.pdf", false},
                                           ItemCase{"Folder", "Holiday Photos", true},
                                           ItemCase{"UnknownExtension", "Caf\u00e9 notes.zz9",
                                                    false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ShelfDragHandleTest, RefusedDropRemovesTheCopy) {
    write(shelfItem("Report.pdf"), "report");
    answer_ = Qt::IgnoreAction;
    press({10, 10});
    moveTo({10, 16});
    ASSERT_TRUE(settled());
    ASSERT_EQ(drops_.size(), 1u);
    EXPECT_TRUE(placed_.empty());
    EXPECT_TRUE(failed_.isEmpty());
    EXPECT_TRUE(waitUntil([] { return leftovers() == 0; }));
}

TEST_F(ShelfDragHandleTest, DragStartsAtFourPointsAndOncePerPress) {
    write(shelfItem("Report.pdf"), "report");
    press({10, 10});
    moveTo({13, 10});  // 3 points
    spin(200);
    EXPECT_FALSE(handle_->busy());
    EXPECT_TRUE(drops_.empty());

    moveTo({10, 14});  // 4 points from the press
    EXPECT_TRUE(handle_->busy());
    moveTo({20, 20});
    moveTo({2, 2});
    ASSERT_TRUE(settled());
    spin(200);
    EXPECT_EQ(drops_.size(), 1u);

    // A later press starts a drag of its own.
    press({10, 10});
    moveTo({16, 10});
    ASSERT_TRUE(settled());
    EXPECT_EQ(drops_.size(), 2u);
}

TEST_F(ShelfDragHandleTest, ReleaseBeforeTheCopyIsReadyStartsNoDragAndLeavesNoCopy) {
    write(shelfItem("Report.pdf"), std::string(100000, 'r'));
    // Sent events are delivered at once, so the copy's completion cannot come in between.
    press({10, 10});
    moveTo({15, 10});
    EXPECT_TRUE(handle_->busy());
    release({15, 10});
    ASSERT_TRUE(settled());
    EXPECT_TRUE(drops_.empty());
    EXPECT_TRUE(placed_.empty());
    EXPECT_TRUE(failed_.isEmpty());
    EXPECT_TRUE(waitUntil([] { return leftovers() == 0; }));
}

TEST_F(ShelfDragHandleTest, GripGoneBeforeTheCopyIsReadyLeavesNoCopy) {
    write(shelfItem("Report.pdf"), std::string(100000, 'r'));
    press({10, 10});
    moveTo({15, 10});
    EXPECT_TRUE(handle_->busy());
    delete handle_;  // the Shelf's list dropped the row
    handle_ = nullptr;
    spin(300);
    EXPECT_TRUE(drops_.empty());
    EXPECT_TRUE(placed_.empty());
    EXPECT_TRUE(waitUntil([] { return leftovers() == 0; }));
    EXPECT_FALSE(QGuiApplication::overrideCursor()) << "the busy cursor outlived the grip";
}

TEST_F(ShelfDragHandleTest, PressWithoutAnItemDoesNothing) {
    press({10, 10});
    moveTo({20, 10});
    EXPECT_FALSE(handle_->busy());
    spin(100);
    EXPECT_TRUE(drops_.empty());
    EXPECT_TRUE(placed_.empty());
    EXPECT_TRUE(failed_.isEmpty());
}

TEST_F(ShelfDragHandleTest, FailedCopyReportsOnceAndLeavesNothing) {
    const char* const cases[] = {"payload missing", "folder for copies cannot be made"};
    for (const std::string label : cases) {
        SCOPED_TRACE(label);
        failed_.clear();
        if (label == "payload missing") {
            shelfItem("Gone.pdf");
        } else {
            write(shelfItem("Report.pdf"), "report");
            write(root_ / "not a folder", "file");
            qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((root_ / "not a folder").string()));
        }
        press({10, 10});
        moveTo({15, 15});
        ASSERT_TRUE(settled());
        spin(100);
        ASSERT_EQ(failed_.size(), 1);
        EXPECT_FALSE(failed_[0].isEmpty());
        EXPECT_TRUE(drops_.empty());
        EXPECT_TRUE(placed_.empty());
        EXPECT_EQ(leftovers(), 0);
        release({15, 15});
    }
}

// A window of this process that takes file drops, as a file manager would.
class DropTarget : public QQuickItem {
public:
    DropTarget() { setFlag(ItemAcceptsDrops); }
    QList<QUrl> dropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    void dropEvent(QDropEvent* event) override {
        dropped = event->mimeData()->urls();
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
};

// The platform's own drag, driven by real pointer events from xdotool: dropped on a window that
// takes files, and on the bare screen, where nobody takes it. Runs only on X11 (for example under
// Xvfb with QT_QPA_PLATFORM=xcb); the offscreen platform has no drag to drive.
TEST_F(ShelfDragHandleTest, RealX11Drag) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "a real drag needs X11 (run under Xvfb with QT_QPA_PLATFORM=xcb)";
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        GTEST_SKIP() << "xdotool is missing";
    write(shelfItem("Report.pdf"), "the report");
    handle_->setDragRunner(nullptr);
    window_->setPosition(100, 100);
    QQuickWindow targetWindow;
    targetWindow.setGeometry(400, 100, 200, 200);
    auto* target = new DropTarget;
    target->setParent(&targetWindow);
    target->setParentItem(targetWindow.contentItem());
    target->setSize(QSizeF(200, 200));
    targetWindow.show();
    ASSERT_TRUE(waitUntil([&] { return window_->isExposed() && targetWindow.isExposed(); }));
    spin(300);

    const auto dragTo = [&](QPoint drop) { return dragWithPointer(xdotool, drop); };

    {
        SCOPED_TRACE("dropped on a window that takes files");
        ASSERT_TRUE(dragTo(targetWindow.mapToGlobal(QPoint(100, 100))));
        ASSERT_TRUE(waitUntil([&] { return !target->dropped.empty(); }, 5000))
            << "the drop was not taken";
        ASSERT_EQ(target->dropped.size(), 1);
        const fs::path copy = target->dropped[0].toLocalFile().toStdString();
        EXPECT_EQ(copy.filename(), "Report.pdf");
        EXPECT_EQ(readAll(copy), "the report");
        spin(300);
        EXPECT_TRUE(placed_.empty()) << "a drop through the URI does not confirm a placement";
        EXPECT_TRUE(failed_.isEmpty());
        EXPECT_EQ(leftovers(), 1) << "kept for the target to read";
    }
    {
        SCOPED_TRACE("dropped where nobody takes it");
        placed_.clear();
        target->dropped.clear();
        ASSERT_TRUE(dragTo(QPoint(800, 600)));
        spin(500);
        EXPECT_TRUE(placed_.empty());
        EXPECT_TRUE(target->dropped.empty());
        EXPECT_TRUE(failed_.isEmpty());
        EXPECT_TRUE(waitUntil([] { return leftovers() == 1; })) << "only the taken copy stays";
    }
}

// A file manager that speaks X Direct Save, on an X connection of its own and a thread of its
// own (the drag runs the main thread's event loop): it takes the drop into `folder`, writing
// there the URI for the name the source proposed, and asks the source to save.
class DirectSaveTarget {
public:
    DirectSaveTarget(QRect geometry, fs::path folder) : folder_(std::move(folder)) {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const uint32_t values[] = {screen->white_pixel, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root,
                          static_cast<int16_t>(geometry.x()), static_cast<int16_t>(geometry.y()),
                          static_cast<uint16_t>(geometry.width()),
                          static_cast<uint16_t>(geometry.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        const uint32_t version = 5;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("XdndAware"),
                            XCB_ATOM_ATOM, 32, 1, &version);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
        thread_ = std::thread([this] { run(); });
    }

    ~DirectSaveTarget() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        xcb_disconnect(connection_);
    }

    bool ok() const { return !xcb_connection_has_error(connection_); }

    std::atomic<bool> finished{false};
    // Read once `finished`.
    std::string proposedName;
    std::string reply;

private:
    xcb_atom_t atom(const char* name) {
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    std::string property(xcb_window_t window, xcb_atom_t name) {
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(
                connection_,
                xcb_get_property(connection_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                nullptr),
            &std::free);
        if (!reply)
            return {};
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           xcb_get_property_value_length(reply.get()));
    }

    void send(xcb_window_t to, xcb_atom_t type, std::array<uint32_t, 5> data) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = to;
        message.type = type;
        std::copy(data.begin(), data.end(), message.data.data32);
        xcb_send_event(connection_, 0, to, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }

    void run() {
        const xcb_atom_t position = atom("XdndPosition");
        const xcb_atom_t status = atom("XdndStatus");
        const xcb_atom_t drop = atom("XdndDrop");
        const xcb_atom_t finishedAtom = atom("XdndFinished");
        const xcb_atom_t copy = atom("XdndActionCopy");
        const xcb_atom_t directSave = atom("XdndDirectSave0");
        const xcb_atom_t selection = atom("XdndSelection");
        const xcb_atom_t textPlain = atom("text/plain");
        xcb_window_t source = XCB_WINDOW_NONE;
        while (!stop_) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
                xcb_poll_for_event(connection_), &std::free);
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const uint8_t kind = event->response_type & 0x7f;
            if (kind == XCB_SELECTION_NOTIFY) {
                reply = property(window_, directSave);
                send(source, finishedAtom, {window_, reply == "S" ? 1u : 0u, copy, 0, 0});
                finished = true;
                continue;
            }
            if (kind != XCB_CLIENT_MESSAGE)
                continue;
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
            source = message->data.data32[0];
            if (message->type == position) {
                send(source, status, {window_, 1u, 0, 0, copy});
            } else if (message->type == drop) {
                proposedName = property(source, directSave);
                const QByteArray uri =
                    QUrl::fromLocalFile(QString::fromStdString((folder_ / proposedName).string()))
                        .toEncoded();
                xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, source, directSave,
                                    textPlain, 8, uri.size(), uri.constData());
                xcb_convert_selection(connection_, window_, selection, directSave, directSave,
                                      message->data.data32[2]);
                xcb_flush(connection_);
            }
        }
    }

    fs::path folder_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A file manager that speaks X Direct Save gets the item where it asks for it, under the name
// the grip proposed; the drag's own copy does not stay behind. A name already taken there is
// never replaced: the target is told of the error and so is the Shelf.
TEST_F(ShelfDragHandleTest, DirectSaveTargetGetsTheItemWhereItAsks) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "a real drag needs X11 (run under Xvfb with QT_QPA_PLATFORM=xcb)";
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        GTEST_SKIP() << "xdotool is missing";
    const fs::path payload = shelfItem("Report.pdf");
    write(payload, "the report");
    handle_->setDragRunner(nullptr);
    window_->setPosition(100, 100);
    ASSERT_TRUE(waitUntil([&] { return window_->isExposed(); }));

    struct Case {
        const char* label;
        fs::path folder;
        bool taken;  // a file of that name is already there
    };
    std::vector<Case> cases = {{"into a folder", root_ / "Desktop", false},
                               {"name taken", root_ / "Desktop", true}};
    // A folder on another file system, when this machine has one at hand, takes the export path.
    struct stat cache {
    }, shm{};
    if (::stat(root_.c_str(), &cache) == 0 && ::stat("/dev/shm", &shm) == 0 &&
        cache.st_dev != shm.st_dev && ::access("/dev/shm", W_OK) == 0) {
        cases.push_back({"onto another file system",
                         fs::path("/dev/shm") / ("zephlora-xds-" + std::to_string(::getpid())),
                         false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto cleanup = qScopeGuard([&] {
            if (c.folder.string().rfind("/dev/shm/", 0) == 0)
                fs::remove_all(c.folder);
        });
        placed_.clear();
        failed_.clear();
        fs::create_directories(c.folder);
        const fs::path destination = c.folder / "Report.pdf";
        if (c.taken)
            write(destination, "already here");
        DirectSaveTarget target(QRect(400, 100, 200, 200), c.folder);
        ASSERT_TRUE(target.ok());
        spin(300);

        ASSERT_TRUE(dragWithPointer(xdotool, QPoint(500, 200)));
        ASSERT_TRUE(waitUntil([&] { return target.finished.load(); }, 5000))
            << "the target was never asked to take a drop";
        ASSERT_TRUE(waitUntil([&] { return !placed_.empty() || !failed_.isEmpty(); }, 5000));
        EXPECT_EQ(target.proposedName, "Report.pdf");
        if (c.taken) {
            EXPECT_EQ(target.reply, "E");
            EXPECT_TRUE(placed_.empty());
            EXPECT_EQ(failed_.size(), 1);
            EXPECT_EQ(readAll(destination), "already here");
        } else {
            EXPECT_EQ(target.reply, "S");
            ASSERT_EQ(placed_.size(), 1u);
            EXPECT_EQ(placed_[0].second, QString::fromStdString(destination.string()));
            EXPECT_TRUE(failed_.isEmpty());
            EXPECT_EQ(readAll(destination), "the report");
        }
        EXPECT_TRUE(waitUntil([] { return leftovers() == 0; })) << "the drag's copy stayed";
        EXPECT_EQ(readAll(payload), "the report") << "the grip never touches the Shelf's content";
    }
}

// Stands in for the document portal's file transfer on a private bus.
class FakeFileTransferPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileTransfer")

public:
    QVariantMap options;
    QStringList addedPaths;  // where the passed descriptors point
    QStringList stopped;

public slots:
    QString StartTransfer(const QVariantMap& startOptions) {
        options = startOptions;
        return QStringLiteral("key-1");
    }
    void AddFiles(const QString& key, const QList<QDBusUnixFileDescriptor>& files,
                  const QVariantMap&) {
        for (const QDBusUnixFileDescriptor& file : files) {
            addedPaths << key + QStringLiteral(":") +
                              QString::fromStdString(fs::read_symlink(
                                  "/proc/self/fd/" + std::to_string(file.fileDescriptor())));
        }
    }
    void StopTransfer(const QString& key) { stopped << key; }
};

// With a portal on the session bus the drag also carries the transfer key, and a copy nobody
// took is withdrawn from the portal. A private dbus-daemon stands in for the session bus.
TEST_F(ShelfDragHandleTest, PortalKeyTravelsWithTheDragAndIsWithdrawnWhenRefused) {
    test_support::PrivateSessionBus bus;
    if (!bus.failure().empty())
        GTEST_SKIP() << bus.failure();
    if (!bus.isSessionBus())
        GTEST_SKIP() << "this process settled on its session bus earlier: run the test alone";

    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    QDBusConnection service =
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("portal"));
    FakeFileTransferPortal portal;
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Documents")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/portal/documents"), &portal,
                                       QDBusConnection::ExportAllSlots));

    write(shelfItem("Report.pdf"), "report");
    answer_ = Qt::IgnoreAction;
    press({10, 10});
    moveTo({10, 16});
    ASSERT_TRUE(settled());
    ASSERT_EQ(drops_.size(), 1u);
    EXPECT_EQ(drops_[0].portalKey, QByteArray("key-1\0", 6));
    ASSERT_EQ(drops_[0].urls.size(), 1);
    EXPECT_EQ(portal.options.value(QStringLiteral("writable")), QVariant(false));
    EXPECT_EQ(portal.options.value(QStringLiteral("autostop")), QVariant(true));
    EXPECT_EQ(portal.addedPaths,
              QStringList{QStringLiteral("key-1:") + drops_[0].urls[0].toLocalFile()});
    EXPECT_TRUE(waitUntil([&] { return !portal.stopped.isEmpty(); }));
    EXPECT_EQ(portal.stopped, QStringList{QStringLiteral("key-1")});
    EXPECT_TRUE(waitUntil([] { return leftovers() == 0; }));
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
}

TEST(ShelfDragHandleMimeData, OffersTheFileUriAndThePortalKeyWhenThereIsOne) {
    const fs::path url = "/tmp/zephlora-drag/drag-abc/Caf\u00e9 #1.pdf";
    std::unique_ptr<QMimeData> plain(ShelfDragHandle::mimeData(url, {}));
    ASSERT_EQ(plain->urls().size(), 1);
    EXPECT_EQ(plain->urls()[0].toLocalFile().toStdString(), url.string());
    EXPECT_EQ(plain->urls()[0].toEncoded(),
              QByteArray("file:///tmp/zephlora-drag/drag-abc/Caf%C3%A9%20%231.pdf"));
    EXPECT_FALSE(plain->hasFormat(QString::fromLatin1(ShelfDragHandle::kPortalMimeType)));

    const QByteArray key("12345\0", 6);
    std::unique_ptr<QMimeData> portal(ShelfDragHandle::mimeData(url, key));
    EXPECT_EQ(portal->data(QString::fromLatin1(ShelfDragHandle::kPortalMimeType)), key);
    EXPECT_EQ(portal->urls(), plain->urls());
}

}  // namespace
}  // namespace zephlora

#include "shelf_drag_handle_test.moc"
