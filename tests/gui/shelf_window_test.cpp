// Drives the real Shelf window on the offscreen platform: what it shows for each state of the
// Receiver and the view, and what its controls do. Each state leaves a screenshot in
// <build>/screenshots for a look by eye.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPageSize>
#include <QPainter>
#include <QPalette>
#include <QPdfWriter>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "gui/gui_application.h"
#include "gui/readability.h"
#include "gui/settings_portal.h"
#include "media/youtube_handoff.h"
#include "protocol/outgoing_transfer.h"
#include "protocol/transfer_payload.h"
#include "receiver/receiver.h"
#include "receiver/ui/incoming_model.h"
#include "receiver/ui/receiver_view.h"
#include "receiver/ui/shelf_thumbnails.h"
#include "receiver/ui/shelf_window.h"
#include "receiver/ui/video_thumbnail.h"
#include "support/file_bytes.h"
#include "support/private_session_bus.h"
#include "support/scratch.h"
#include "support/test_media.h"
#include "ui/appearance.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace zephlora {
namespace {

namespace fs = std::filesystem;
using test_support::readAll;

// Walks the item tree depth first and returns the first item whose objectName matches, or null.
// Only QQuickItem children are followed, so popups and dialogs that are plain QObjects are reached
// with findChild instead.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The first item that shows exactly `text`.
QQuickItem* findText(QQuickItem* root, const QString& text) {
    // An empty `text` is refused because an item without a text property reads back as an empty
    // string and would match at once.
    if (!root || text.isEmpty())
        return nullptr;
    if (root->property("text").toString() == text)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findText(child, text))
            return found;
    }
    return nullptr;
}

// Whether a picture anywhere below `root` is still being decoded.
bool decoding(const QQuickItem* root) {
    constexpr int kLoading = 2;  // Image.Loading
    // The class is tested by name, so any image item deriving from QQuickImageBase counts without
    // including its private header.
    if (root->inherits("QQuickImageBase") && root->property("status").toInt() == kLoading)
        return true;
    const QList<QQuickItem*> children = root->childItems();
    // The function is its own predicate, so the search stops at the first child subtree that still
    // has a picture loading.
    return std::any_of(children.begin(), children.end(), decoding);
}

// Visible on screen: the item and every ancestor.
bool shown(const QQuickItem* item) {
    // QQuickItem's visible already turns false under a hidden ancestor; opacity is read from this
    // item alone.
    return item && item->isVisible() && item->opacity() > 0;
}

// The stream is a temporary, so it is closed and flushed at the end of this statement and the file
// is complete before the caller goes on. Binary mode writes the bytes unchanged, and an existing
// file is truncated.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets a fresh temporary home, and the XDG and HOME variables point into it. Whatever
// the Receiver stores, including the trash under data/Trash, stays inside the test's own folder
// and is removed with it.
class ShelfWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object must exist before any window, dialog or clipboard is touched.
        test_support::guiApplication();
        ASSERT_TRUE(home_.isValid());
        root_ = fs::path(home_.path().toStdString());
        // "staging" holds the files arrive() writes before they go on the Shelf, and "saved" is
        // the save folder that open() gives the Receiver.
        for (const char* folder : {"data", "config", "home", "staging", "saved"})
            fs::create_directories(root_ / folder);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
    }

    void TearDown() override {
        // The window is destroyed first, as it was built with a raw pointer to the Receiver. Tests
        // that never call open() leave both pointers null.
        window_.reset();
        if (receiver_)
            receiver_->shutdown();
        receiver_.reset();
    }

    // `start` false builds a Receiver that does not start its service, which the status test shows
    // as "Starting…". The save folder is set before the window exists, so the window opens on it.
    void open(bool start = false) {
        Receiver::Options options;
        options.startImmediately = start;
        receiver_ = std::make_unique<Receiver>(options);
        receiver_->setSaveFolder(QString::fromStdString((root_ / "saved").string()));
        window_ = std::make_unique<ShelfWindow>(receiver_.get(), ShelfWindow::Style::window);
        window_->show();
        // Activation lets the keyboard tests send keys straight to this window.
        window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        settle();
    }

    QQuickWindow* window() const { return window_->window(); }
    ReceiverView* view() const { return window_->view(); }

    QQuickItem* item(const QString& name) const {
        // The window's root item holds the view and the overlay with the popups.
        return findItem(window()->contentItem(), name);
    }
    QString text(const QString& name) const {
        QQuickItem* found = item(name);
        // A missing item gives "<no name>" instead of a null dereference, so a failed comparison
        // names the item that was not found.
        return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }

    // Waits until the window has drawn a frame begun after every change made so far, so that
    // bindings, layouts and the list's rows have caught up. A hidden window draws nothing: then
    // only the events already posted are handled.
    void settle() {
        if (!window()->isVisible()) {
            QCoreApplication::processEvents();
            return;
        }
        // The spy exists before the update is asked for, so a frame swapped right away is still
        // counted.
        QSignalSpy drawn(window(), &QQuickWindow::frameSwapped);
        window()->update();
        ASSERT_TRUE(drawn.wait(5000)) << "the window drew no frame";
    }

    // Opens the options menu and waits until it has settled where it is shown.
    void openOptions() {
        // The menu is a QObject popup outside the item tree, hence findChild, and its `opened`
        // turns true only once its opening transition has ended.
        click(item("optionsButton"));
        QObject* menu = window()->findChild<QObject*>(QStringLiteral("optionsMenu"));
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2000));
        settle();  // its entries are laid out on the next frame
    }

    void click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton) {
        // A fatal assertion here ends only this helper. The test carries on, already marked as
        // failed.
        ASSERT_NE(target, nullptr);
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        // The click goes to the window at the item's centre in scene coordinates, so whatever lies
        // on top at that point, such as a popup, receives it.
        QTest::mouseClick(window(), button, {}, centre.toPoint());
    }

    // Puts an item on the Shelf as an arrival would.
    QString arrive(const std::string& name, const std::string& content = "content\n",
                   std::optional<PlaybackPosition> playback = std::nullopt) {
        // The file is written under staging with the given name. A caller may already have put the
        // same bytes at that path; it is then rewritten unchanged.
        const fs::path staged = root_ / "staging" / name;
        writeFile(staged, content);
        ReceivedFile file;
        file.url = staged;
        file.playback = playback;
        // Arrivals are ordered by their time: each comes a second after the one before.
        arrivalTime_ += std::chrono::seconds(1);
        // The item is stored first and then inserted into the running Receiver, so the view sees
        // it as a new arrival.
        const ShelfItem added = receiver_->storage().add(staged, file, arrivalTime_);
        receiver_->insertItem(added);
        settle();
        const QString id = QString::fromStdString(added.id.upper());
        // A non-fatal failure: the id is still returned, so the test goes on and reports any
        // further differences.
        if (receiver_->findItem(added.id) == nullptr)
            ADD_FAILURE() << "not on the Shelf: " << name;
        return id;
    }

    // `wait` lets pending decodes and frames land first; a state that lasts only while the
    // event loop stands still is taken at once. A video that never prerolls (these test files
    // hold text) is given up only at the thumbnail's own deadline, so the wait goes beyond it.
    void screenshot(const QString& name, bool wait = true) {
        if (wait) {
            // The timeout is three thumbnail deadlines, so a video that never prerolls has given
            // up before this wait ends. A failure here is non-fatal, and the picture is still
            // saved.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !decoding(window()->contentItem()); },
                                        3 * VideoThumbnail::kTimeoutMs))
                << "pictures still decoding for " << name.toStdString();
            settle();
        }
        const QImage image = window()->grabWindow();
        ASSERT_FALSE(image.isNull());
        // ZEPHLORA_SCREENSHOT_DIR is a string literal given by the build; adjacent literals join
        // into one path pattern, and %1 takes the state's name.
        QDir().mkpath(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR));
        ASSERT_TRUE(image.save(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR "/%1.png").arg(name)));
    }

    std::vector<fs::path> saved() const {
        // Only file names are collected. Directory order is unspecified, so callers compare it
        // only against single-entry lists.
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(root_ / "saved"))
            files.push_back(entry.path().filename());
        return files;
    }

    // The temporary directory and everything under it are deleted when the fixture is destroyed.
    QTemporaryDir home_;
    fs::path root_;
    // Starts at the fixture's construction time, and arrive() moves it forward one second per
    // call.
    std::chrono::system_clock::time_point arrivalTime_ = std::chrono::system_clock::now();
    std::unique_ptr<Receiver> receiver_;
    std::unique_ptr<ShelfWindow> window_;
};

TEST_F(ShelfWindowTest, EmptyShelfShowsThePlaceholderAndNoActions) {
    open();
    // 785 by 465 is also the fixed size of the panel style, checked in the resize test.
    EXPECT_EQ(window()->width(), 785);
    EXPECT_EQ(window()->height(), 465);
    EXPECT_EQ(text("title"), "Shelf");
    EXPECT_TRUE(shown(item("emptyState")));
    EXPECT_EQ(text("emptyTitle"), "Shelf is empty");
    EXPECT_EQ(text("emptyDescription"), "Files sent from your paired devices appear here.");
    EXPECT_FALSE(shown(item("shelfBody")));
    EXPECT_FALSE(shown(item("actionBar")));
    EXPECT_FALSE(shown(item("notice")));
    // The send windows come later: their controls are there, disabled.
    EXPECT_TRUE(item("sendToMac")->isEnabled());
    EXPECT_TRUE(item("sendToIPhone")->isEnabled());
    screenshot(QStringLiteral("empty"));
}

// Each send entry of the Shelf opens the window of its own destination.
TEST_F(ShelfWindowTest, SendEntriesOpenTheirDestinationsWindow) {
    using Destination = MacSender::Destination;
    open();
    std::vector<Destination> asked;
    // All three senders get a factory that records which destination asked and returns null, so no
    // real send window opens.
    for (MacSender* sender :
         {&receiver_->sender(), &receiver_->macSender(), &receiver_->windowsSender()}) {
        sender->setWindowFactory([&asked](MacSender& which) -> SenderWindow* {
            asked.push_back(which.destination());
            return nullptr;
        });
    }
    click(item("sendToMac"));
    click(item("sendToIPhone"));
    openOptions();
    click(item("menuSendToWindows"));
    // Waited for, since a factory may be called from the event loop after the click returns. The
    // comparison also checks order: Mac, then the iPhone button's Destination::Duo, then Windows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 3; }, 2000));
    EXPECT_EQ(asked, (std::vector{Destination::Mac, Destination::Duo, Destination::Windows}));
}

TEST_F(ShelfWindowTest, ArrivalsBecomeShownUntilARowIsChosen) {
    open();
    // The first arrival on an empty Shelf is shown at once, and the empty placeholder gives way to
    // the body.
    const QString report = arrive("Report.pdf");
    EXPECT_TRUE(shown(item("shelfBody")));
    EXPECT_FALSE(shown(item("emptyState")));
    EXPECT_EQ(view()->shownID(), report);
    EXPECT_EQ(text("actionName"), "Report.pdf");

    // Nothing chosen yet: the newest arrival is shown.
    const QString notes = arrive("notes.txt", "Shopping list\n- apples\n- bread\n");
    EXPECT_EQ(view()->shownID(), notes);
    EXPECT_EQ(text("actionName"), "notes.txt");
    screenshot(QStringLiteral("text-preview"));

    // Once a row is chosen, later arrivals leave it shown.
    click(item("row_Report.pdf"));
    EXPECT_EQ(view()->selectedID(), report);
    EXPECT_EQ(view()->shownID(), report);
    const QString longName = arrive(
        "A very long file name that cannot fit in the list row at all - final version (3).mov");
    EXPECT_EQ(view()->shownID(), report);
    EXPECT_EQ(text("actionName"), "Report.pdf");
    QQuickItem* marker = findItem(item("row_Report.pdf"), QStringLiteral("selectionMarker"));
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->isVisible());
    // The selection marker's size is fixed at 3 by 22.
    EXPECT_EQ(marker->width(), 3);
    EXPECT_EQ(marker->height(), 22);
    screenshot(QStringLiteral("selected"));

    // The chosen item, the last row, leaves: the row that is last now is chosen, not the top.
    receiver_->saveItem(report, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view()->shownID() != report; }, 5000));
    EXPECT_EQ(view()->shownID(), notes);
    EXPECT_EQ(view()->selectedID(), notes);
    EXPECT_NE(view()->shownID(), longName);
    // The saved item has left the Shelf, and two remain.
    EXPECT_EQ(receiver_->shelf().size(), 2u);
}

TEST_F(ShelfWindowTest, LongNamesAreTruncatedInTheMiddle) {
    open();
    const std::string name =
        "Quarterly report for the board with every appendix included - final.pdf";
    arrive(name);
    // Rows are named "row_" plus the file name, so the full name finds this one.
    QQuickItem* row = item(QStringLiteral("row_") + QString::fromStdString(name));
    ASSERT_NE(row, nullptr);
    QQuickItem* label = findItem(row, QStringLiteral("rowName"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("elide").toInt(), Qt::ElideMiddle);
    EXPECT_TRUE(label->property("truncated").toBool());
    // A row no wider than 244 cannot hold this name, so `truncated` must be true with the middle
    // elided.
    EXPECT_LE(row->width(), 244);
}

TEST_F(ShelfWindowTest, ImagesArePreviewedAndThumbnailed) {
    open();
    // A 640 by 400 PNG is painted here, its bytes read back and handed to arrive(), which writes
    // them to the same staging path.
    QImage picture(640, 400, QImage::Format_RGB32);
    picture.fill(QColor(250, 200, 80));
    {
        QPainter painter(&picture);
        painter.setBrush(QColor(40, 90, 200));
        painter.drawEllipse(QRect(200, 80, 240, 240));
    }
    const fs::path staged = root_ / "staging" / "sun.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(staged.string())));
    const std::string bytes = readAll(staged);
    arrive("sun.png", bytes);
    QQuickItem* image = item("previewImage");
    ASSERT_NE(image, nullptr);
    // 1 is Image.Ready. The loading indicator must be gone by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return image->property("status").toInt() == 1; }, 5000));
    EXPECT_FALSE(shown(item("previewLoading")));
    screenshot(QStringLiteral("image-preview"));

    // A name that promises an image but holds none ends in the file card.
    arrive("broken.jpg", "not a picture");
    // The decode fails, and the preview falls back to the file card.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(item("previewFileCard")); }, 5000));
}

TEST_F(ShelfWindowTest, SaveDisablesTheItemsControlsAndSavesOnce) {
    open();
    // 8 << 20 is 8,388,608 bytes, so the copy into the save folder is still running when the
    // controls are checked.
    arrive("Report.pdf", std::string(8 << 20, 'x'));  // large enough to still be copying
    QQuickItem* bar = item("actionBar");
    QQuickItem* save = item("saveButton");
    ASSERT_TRUE(bar->isEnabled());
    click(save);
    // Checked straight after the click with no wait: the action bar, the Save button and the row's
    // delete control are disabled as the click is handled.
    EXPECT_FALSE(bar->isEnabled());
    EXPECT_FALSE(save->isEnabled());
    QObject* rowDelete = item("row_Report.pdf")->findChild<QObject*>(QStringLiteral("rowDelete"));
    ASSERT_NE(rowDelete, nullptr);
    EXPECT_FALSE(rowDelete->property("enabled").toBool());
    // Taken without waiting, since waiting for frames could let the save finish and the state
    // vanish.
    screenshot(QStringLiteral("placing"), false);
    // The second press, from the button or any other path, does nothing while the first runs.
    click(save);
    // Asking the Receiver directly for the same item is the other path. The single file in the
    // save folder shows that neither second request saved again.
    receiver_->saveItem(view()->shownID(), false);
    // The list stays usable.
    EXPECT_TRUE(item("shelfList")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_->shelf().empty(); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(item("emptyState")); }, 5000));
    EXPECT_EQ(saved(), std::vector<fs::path>{"Report.pdf"});
    EXPECT_TRUE(shown(item("emptyState")));
}

TEST_F(ShelfWindowTest, PlayFromHandoffOnlyForItemsWithAPosition) {
    open();
    arrive("clip.mov", "not really a movie", PlaybackPosition{7325, 600, true});
    // The play button follows the shown item, which is the newest arrival: shown for the one with
    // a playback position, hidden after a PDF arrives without one.
    EXPECT_TRUE(shown(item("playButton")));
    arrive("Report.pdf");
    EXPECT_FALSE(shown(item("playButton")));
}

TEST_F(ShelfWindowTest, VideoLinkShowsItsCardAndOpensInYouTube) {
    open();
    const fs::path link = root_ / "link.webloc";
    // A shortcut file is written with the handoff, and its bytes are read back to arrive as a
    // received file.
    YouTubeHandoff::writeShortcut(link, YouTubeHandoff{"dQw4w9WgXcQ", 90});
    const std::string bytes = readAll(link);
    // Even with a position, a link's action is the link.
    arrive("YouTube at 90s.webloc", bytes, PlaybackPosition{600, 600, true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(item("linkCard")); }, 5000));
    // The 90 seconds stored in the shortcut read as one minute thirty, "1:30".
    EXPECT_EQ(text("linkCaption"), "Start at 1:30");
    EXPECT_TRUE(shown(item("openLinkButton")));
    EXPECT_FALSE(shown(item("playButton")));
    // For a link, the card takes the place of the preview item, which is not made at all.
    EXPECT_EQ(item("preview"), nullptr);
    screenshot(QStringLiteral("video-link"));

    // A file that only carries the extension is no link, once it has been read.
    arrive("fake.webloc", "not a property list");
    QObject* reader = window()->findChild<QObject*>(QStringLiteral("shownLink"));
    ASSERT_NE(reader, nullptr);
    // `known` turns true once the reader has finished the file. Only then is the absence of the
    // link card meaningful, and settle() lets the bindings catch up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader->property("known").toBool(); }, 5000));
    settle();
    EXPECT_FALSE(shown(item("linkCard")));
    EXPECT_FALSE(shown(item("openLinkButton")));
}

TEST_F(ShelfWindowTest, VideoIsShownStillUntilAskedToPlay) {
    // A short clip made on the spot; without ffmpeg there is nothing to show.
    const fs::path clip = root_ / "clip.mp4";
    // ffmpeg's generated test source makes a 320 by 240 clip at 25 frames a second for 2 seconds,
    // 50 frames in all. The path is quoted for the shell.
    if (!test_support::ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p '" +
                              clip.string() + "'"))
        GTEST_SKIP() << "ffmpeg is needed to make a test video";
    open();
    arrive("clip.mp4", readAll(clip));
    QQuickItem* output = item("previewVideo");
    ASSERT_NE(output, nullptr);
    QObject* player = item("preview")->findChild<QObject*>(QStringLiteral("previewPlayer"));
    ASSERT_NE(player, nullptr);
    // Loaded, and standing still: 0 stopped, 1 playing, 2 paused.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return player->property("mediaStatus").toInt() >= 2; }, 10000));
    // Its first frame is drawn, taken off the main thread.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return output->property("framesShown").toLongLong() > 0; }, 10000));
    // Every frame counted so far was drawn off the main thread.
    EXPECT_EQ(output->property("framesOnMainThread").toLongLong(), 0);
    // Whether it plays was decided as it loaded, before that frame.
    settle();
    // 1 is the playing state. With position still 0 as well, the clip stands on its first frame
    // until asked to play.
    EXPECT_NE(player->property("playbackState").toInt(), 1);
    EXPECT_EQ(player->property("position").toLongLong(), 0);
    screenshot(QStringLiteral("video-preview"));
}

TEST_F(ShelfWindowTest, VideosAndPdfsGetRowThumbnails) {
    const fs::path clip = root_ / "clip.mp4";
    if (!test_support::ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p '" +
                              clip.string() + "'"))
        GTEST_SKIP() << "ffmpeg is needed to make a test video";
    const fs::path pdf = root_ / "letter.pdf";
    {
        // The PDF is painted in a scope, so the painter and writer finish the file before it is
        // read.
        QPdfWriter writer(QString::fromStdString(pdf.string()));
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, writer.width(), writer.height() / 2), QColor(40, 90, 200));
        painter.setFont(QFont(QStringLiteral("sans"), 48));
        painter.drawText(QRect(0, writer.height() / 2, writer.width(), writer.height() / 2),
                         Qt::AlignCenter, QStringLiteral("Quarterly report"));
    }
    // Four arrivals cover both thumbnail kinds, a thumbnail that fails and a type that never asks
    // for one.
    open();
    arrive("clip.mp4", readAll(clip));
    arrive("letter.pdf", readAll(pdf));
    arrive("broken.mp4", "not a movie");
    arrive("notes.txt", "Shopping list\n");

    // 1 ready, 3 error (Image.Status).
    const auto thumbnail = [&](const char* name) {
        return findItem(item(QStringLiteral("row_") + QLatin1String(name)),
                        QStringLiteral("rowThumbnail"));
    };
    for (const char* name : {"clip.mp4", "letter.pdf"}) {
        QQuickItem* picture = thumbnail(name);
        ASSERT_NE(picture, nullptr) << name;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return picture->property("status").toInt() == 1; }, 10000))
            << name;
        EXPECT_TRUE(shown(picture)) << name;
        // A ready thumbnail replaces the row's generic icon.
        EXPECT_FALSE(shown(findItem(item(QStringLiteral("row_") + QLatin1String(name)),
                                    QStringLiteral("rowIcon"))))
            << name;
        // Decoded at the row's size: 35 points at twice the pixels.
        EXPECT_EQ(std::max(picture->implicitWidth(), picture->implicitHeight()), 70) << name;
    }
    QQuickItem* broken = thumbnail("broken.mp4");
    ASSERT_NE(broken, nullptr);
    // With status 3, an error, the row keeps its icon.
    ASSERT_TRUE(QTest::qWaitFor([&] { return broken->property("status").toInt() == 3; }, 10000));
    EXPECT_TRUE(shown(findItem(item("row_broken.mp4"), QStringLiteral("rowIcon"))));
    // A text file never asks.
    EXPECT_TRUE(thumbnail("notes.txt")->property("source").toUrl().isEmpty());
    EXPECT_TRUE(shown(findItem(item("row_notes.txt"), QStringLiteral("rowIcon"))));
    screenshot(QStringLiteral("thumbnails"));
}

// A closed window leaves no picture decode running on into the application's exit, where the
// PDF library's globals are torn down.
TEST_F(ShelfWindowTest, ClosingTheWindowLeavesNoDecodeRunning) {
    open();
    // 8 MiB of filler under a PDF name keeps the decoder busy long enough to still be running when
    // the window goes.
    arrive("Large.pdf", std::string(8 << 20, 'x'));  // slow to be found no PDF
    // A process-wide count of decodes in flight; the test waits until one has begun.
    ASSERT_TRUE(QTest::qWaitFor([] { return ShelfThumbnails::decodesRunning() > 0; }, 5000));
    window_.reset();
    // Checked at once, with no waiting, so the window's destruction itself must bring the count to
    // zero.
    EXPECT_EQ(ShelfThumbnails::decodesRunning(), 0);
}

TEST_F(ShelfWindowTest, LongShelfMakesOnlyTheVisibleRows) {
    Receiver::Options options;
    options.startImmediately = false;
    {
        // Fill the Shelf before the window exists: 1000 arrivals.
        Receiver filler(options);
        for (int i = 0; i < 1000; ++i) {
            // Names run from "photo 0.png" to "photo 999.png", each stamped with the current time,
            // so "photo 0.png" is the oldest and last in the list.
            const fs::path staged = root_ / "staging" / ("photo " + std::to_string(i) + ".png");
            writeFile(staged, "x");
            ReceivedFile file;
            file.url = staged;
            // Only stored, never inserted into a running Receiver.
            filler.storage().add(staged, file, std::chrono::system_clock::now());
        }
    }
    open();
    ASSERT_EQ(receiver_->shelf().size(), 1000u);
    auto* list = item("shelfList");
    ASSERT_NE(list, nullptr);
    int rows = 0;
    // std::function lets the lambda call itself to walk the whole tree under the list. Only
    // visible "row_" items are counted.
    std::function<void(QQuickItem*)> count = [&](QQuickItem* at) {
        if (at->objectName().startsWith("row_") && at->isVisible())
            ++rows;
        for (QQuickItem* child : at->childItems())
            count(child);
    };
    count(list);
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 40);  // a screenful and its cache, not a thousand
    // The oldest row is far below the screen, so it has not been made yet.
    EXPECT_EQ(item("row_photo 0.png"), nullptr);
    // The list's own positionViewAtEnd scrolls to the bottom, and the delegate for the last row is
    // then created.
    ASSERT_TRUE(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("row_photo 0.png") != nullptr; }, 5000));
    // The oldest arrival, last in the list, is made once it scrolls into view.
    QQuickItem* last = item("row_photo 0.png");
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isVisible());
    screenshot(QStringLiteral("long-shelf"));
}

TEST_F(ShelfWindowTest, DeleteAsksBeforeMovingToTheTrash) {
    open();
    const QString id = arrive("Report.pdf");
    click(item("deleteButton"));
    // The first press only records the item awaiting deletion and opens the dialog; nothing is
    // moved yet.
    EXPECT_EQ(view()->pendingDeletion(), id);
    QObject* dialog = window()->findChild<QObject*>(QStringLiteral("trashDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 2000));
    EXPECT_EQ(dialog->property("title").toString(), "Move to Trash?");
    EXPECT_EQ(text("trashMessage"),
              "\u201cReport.pdf\u201d will be moved from the Shelf to the Trash.");
    EXPECT_EQ(text("trashConfirm"), "Move to Trash");
    EXPECT_EQ(text("trashCancel"), "Cancel");
    screenshot(QStringLiteral("trash-confirm"));

    click(item("trashCancel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }, 2000));
    // Cancel clears the pending deletion, and the item stays on the Shelf.
    EXPECT_EQ(view()->pendingDeletion(), QString());
    EXPECT_EQ(receiver_->shelf().size(), 1u);

    click(item("deleteButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 2000));
    click(item("trashConfirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_->shelf().empty(); }, 5000));
    EXPECT_EQ(view()->pendingDeletion(), QString());
    // Confirming moves the file into the trash under XDG_DATA_HOME, which SetUp pointed at the
    // test's own "data" folder.
    EXPECT_TRUE(fs::exists(root_ / "data" / "Trash" / "files" / "Report.pdf"));
}

TEST_F(ShelfWindowTest, NoticeShowsUntilDismissed) {
    open();
    arrive("Report.pdf");
    // The notice is set on the Receiver, and the window shows it after its bindings update.
    receiver_->setNotice(QStringLiteral("The connection to the peer was closed."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(item("notice")); }, 5000));
    EXPECT_EQ(text("noticeText"), "The connection to the peer was closed.");
    screenshot(QStringLiteral("notice"));
    click(item("dismissNotice"));
    // Dismissing clears the Receiver's notice itself, not only the banner.
    EXPECT_EQ(receiver_->notice(), QString());
    EXPECT_FALSE(shown(item("notice")));
}

// One status case: its name for the test and screenshot, the connection state to reach, the status
// text expected, whether the light carries a tooltip and whether the menu offers Start.
struct StatusCase {
    const char* name;
    Receiver::ConnectionState state;
    const char* text;
    bool tooltip;
    bool offersStart;
};

// Runs the Shelf fixture once for each StatusCase given below.
class StatusLightTest : public ShelfWindowTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLightTest, ShowsTheServiceState) {
    const StatusCase& expected = GetParam();
    using State = Receiver::ConnectionState;
    if (expected.state == State::Unavailable) {
        // A pairing file that cannot be read stops the service.
        fs::create_directories(root_ / "data" / "ZEPHLYN");
        writeFile(root_ / "data" / "ZEPHLYN" / "receiver.json", "{ not json");
    }
    // Only the Starting case leaves the service unstarted; that state is what an unstarted
    // Receiver shows. The others start and wait up to 15 s for their state.
    open(expected.state != State::Starting);
    if (expected.state != State::Starting) {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return receiver_->connectionState() == expected.state; }, 15000));
    }
    settle();
    QQuickItem* light = item("statusLight");
    EXPECT_EQ(text("statusText"), expected.text);
    const QString tip = light->property("tip").toString();
    if (expected.tooltip) {
        EXPECT_FALSE(tip.isEmpty());
        // When shown, the tip is exactly the Receiver's connection text.
        EXPECT_EQ(tip, receiver_->connectionText());
    } else {
        EXPECT_TRUE(tip.isEmpty());
    }
    openOptions();
    EXPECT_EQ(shown(item("menuStart")), expected.offersStart);
    // The pairing entries appear exactly when the Receiver has a pairing.
    EXPECT_EQ(shown(item("menuPairIPhone")), receiver_->hasPairing());
    EXPECT_EQ(shown(item("menuPairMac")), receiver_->hasPairing());
    EXPECT_TRUE(item("menuSendToWindows")->isEnabled());
    screenshot(QStringLiteral("status-%1-menu").arg(expected.name));

    QTest::keyClick(window(), Qt::Key_Escape);
    // Escape closes the menu, and its Quit entry going out of view marks that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(item("menuQuit")); }, 2000));
    // Hovering the light shows the failure, and only the failure.
    const QPointF centre = light->mapToScene(QPointF(light->width() / 2, light->height() / 2));
    QTest::mouseMove(window(), centre.toPoint());
    const QString failure = receiver_->connectionText();
    // For cases without a tooltip the failure text may be empty; findText then returns null,
    // nothing counts as shown and the wait runs out after 1.5 s with false.
    const bool tipShown =
        QTest::qWaitFor([&] { return shown(findText(window()->contentItem(), failure)); }, 1500);
    EXPECT_EQ(tipShown, expected.tooltip);
    screenshot(QStringLiteral("status-%1").arg(expected.name));
}

// The name generator gives each case its own test name, such as
// States/StatusLightTest.ShowsTheServiceState/ready.
INSTANTIATE_TEST_SUITE_P(
    States, StatusLightTest,
    ::testing::Values(StatusCase{"starting", Receiver::ConnectionState::Starting, "Starting\u2026",
                                 false, true},
                      StatusCase{"ready", Receiver::ConnectionState::Ready, "Ready", false, false},
                      StatusCase{"unavailable", Receiver::ConnectionState::Unavailable,
                                 "Receiver unavailable", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// "Change Save Folder…" opens a free-standing folder chooser on the current save folder; the
// chosen folder, whatever its name, is where Save puts items from then on, also after a restart.
TEST_F(ShelfWindowTest, ChangeSaveFolderUsesTheChosenFolder) {
    open();
    // The folder's name holds a non-ASCII letter and the '%' and '#' that URLs treat specially, so
    // a path sent through a URL unescaped would open elsewhere.
    const fs::path chosen = root_ / "home" / "Caf\u00e9 100% #1";
    fs::create_directories(chosen);
    // A QPointer turns null if the chooser is deleted. A missing chooser is returned as null, for
    // the caller's assertion to catch.
    const auto openChooser = [&]() -> QPointer<QFileDialog> {
        openOptions();
        click(item("menuChangeFolder"));
        QPointer<QFileDialog> dialog = window_->folderChooser();
        if (dialog)
            (void)QTest::qWaitFor([&] { return dialog->isVisible(); }, 3000);
        return dialog;
    };
    // A deleted chooser counts as closed as well as a hidden one.
    const auto closed = [](const QPointer<QFileDialog>& dialog) {
        return QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, 3000);
    };

    QPointer<QFileDialog> dialog = openChooser();
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_TRUE(dialog->isWindow()) << "a window of its own, not a sheet";
    EXPECT_EQ(dialog->windowTitle(),
              "Choose where the shelf\u2019s Save and Open actions put received items.");
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Use Folder");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    // The chooser opens on the save folder that open() set.
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), (root_ / "saved").string());
    // The chooser is a window of its own, so it is grabbed directly; the Shelf window's grab would
    // not include it.
    const QImage chooser = dialog->grab().toImage();
    ASSERT_TRUE(chooser.save(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR "/change-save-folder.png")));
    // Asked again while open, the same chooser comes forward.
    openOptions();
    click(item("menuChangeFolder"));
    // A second request returns the very same dialog object, not a new one.
    EXPECT_EQ(window_->folderChooser(), dialog.data());

    // As a user types the folder's path.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(chosen.string()));
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(closed(dialog));
    EXPECT_EQ(receiver_->folder().toStdString(), chosen.string());

    // It opens on the chosen folder next time, "%" and "#" in its name notwithstanding, and
    // cancelling changes nothing.
    dialog = openChooser();
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), chosen.string());
    dialog->reject();
    ASSERT_TRUE(closed(dialog));
    EXPECT_EQ(receiver_->folder().toStdString(), chosen.string());

    const QString id = arrive("Report.pdf");
    receiver_->saveItem(id, false);
    // Saving now puts the file into the chosen folder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(chosen / "Report.pdf"); }, 5000));

    // The window and Receiver go, and a new Receiver built in the same environment must report the
    // chosen folder, so the choice outlives the Receiver that made it.
    window_.reset();
    receiver_->shutdown();
    Receiver::Options options;
    options.startImmediately = false;
    Receiver again(options);
    EXPECT_EQ(again.folder().toStdString(), chosen.string());
    again.shutdown();
}

TEST_F(ShelfWindowTest, PairingScreensCopyTheCodeAndCloseOnEscape) {
    // The service is started so that a pairing exists to show; the wait allows up to 15 s.
    open(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_->hasPairing(); }, 15000));
    // With an item on the Shelf, the body would be shown, so its absence shows the pairing screen
    // replaced it.
    arrive("Report.pdf");

    openOptions();
    click(item("menuPairIPhone"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(item("pairingScreen")); }, 2000));
    EXPECT_EQ(text("title"), "Pair iPhone");
    EXPECT_FALSE(shown(item("shelfBody")));
    EXPECT_TRUE(shown(item("doneButton")));
    EXPECT_FALSE(shown(item("optionsButton")));
    QQuickItem* qr = item("pairingQr");
    EXPECT_TRUE(shown(qr));
    EXPECT_TRUE(qr->property("valid").toBool());
    EXPECT_EQ(qr->width(), 205);
    EXPECT_EQ(text("pairingText"),
              "On your iPhone, open zephlora and tap your computer to scan this code.");
    EXPECT_EQ(text("copyButton"), "Copy Pairing Code");
    screenshot(QStringLiteral("pairing-iphone"));

    click(item("copyButton"));
    EXPECT_EQ(text("copyButton"), "Copied");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), receiver_->pairingCode());
    // The clipboard holds the same code the Receiver reports, beginning with its fixed prefix.
    EXPECT_TRUE(receiver_->pairingCode().startsWith("ZEPHLYN1."));

    // Escape reaches the screen only while the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(item("pairingScreen")); }, 2000));
    EXPECT_EQ(text("title"), "Shelf");
    EXPECT_TRUE(shown(item("shelfBody")));

    // Opening a screen again starts with the copy button unpressed.
    openOptions();
    click(item("menuPairMac"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(item("pairingScreen")); }, 2000));
    EXPECT_EQ(text("title"), "Computer Pairing Code");
    // The computer pairing screen shows no QR code, only the text to paste.
    EXPECT_FALSE(shown(item("pairingQr")));
    EXPECT_EQ(text("copyButton"), "Copy Pairing Code");
    EXPECT_EQ(text("pairingText"),
              "On the sending computer, open zephlora, choose Send to Computer, then Pair a "
              "Computer. Paste this code to connect.");
    screenshot(QStringLiteral("pairing-mac"));
    click(item("doneButton"));
    EXPECT_FALSE(shown(item("pairingScreen")));
}

TEST_F(ShelfWindowTest, KeyboardChoosesSavesCopiesTrashesAndHides) {
    open();
    const QString first = arrive("a.txt", "first");
    const QString second = arrive("b.txt", "second");
    const QString third = arrive("c.txt", "third");  // newest, at the top
    EXPECT_EQ(view()->shownID(), third);
    // Down moves towards older items: from c to b.
    QTest::keyClick(window(), Qt::Key_Down);
    EXPECT_EQ(view()->shownID(), second);
    QTest::keyClick(window(), Qt::Key_Down);
    // Two more presses: the first reaches a, the second finds no row below and a stays shown.
    QTest::keyClick(window(), Qt::Key_Down);  // stays at the bottom
    EXPECT_EQ(view()->shownID(), first);
    QTest::keyClick(window(), Qt::Key_Up);
    EXPECT_EQ(view()->shownID(), second);
    screenshot(QStringLiteral("keyboard-selection"));

    QTest::keyClick(window(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    const QString path = view()->shownItem().value(QStringLiteral("path")).toString();
    EXPECT_EQ(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});
    // Besides the URL list, GNOME's file clipboard format is filled: the word "copy", a newline
    // and the encoded file URL.
    EXPECT_EQ(copied->data(QStringLiteral("x-special/gnome-copied-files")),
              "copy\n" + QUrl::fromLocalFile(path).toEncoded());

    // Ctrl+S saves the shown item; the one below takes its place, the selection does not jump.
    QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_->shelf().size() == 2; }, 10000));
    EXPECT_EQ(saved(), std::vector<fs::path>{"b.txt"});
    // Rows were c (0), b (1), a (2). With b saved and gone, a moves up into row 1, and the shown
    // row number stays 1.
    EXPECT_EQ(view()->shownID(), first);
    EXPECT_EQ(view()->shownRow(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(item("savedNotice")); }, 2000));
    const QString folder = QString::fromStdString((root_ / "saved").string());
    EXPECT_EQ(view()->savedText(), "Saved \u201cb.txt\u201d to " + folder);
    // The notice names the save folder, and the saved path is that folder plus the file name.
    EXPECT_EQ(view()->savedPath(), folder + "/b.txt");
    screenshot(QStringLiteral("saved-notice"));

    // Delete asks first; Escape answers no; Escape again hides the window.
    QTest::keyClick(window(), Qt::Key_Delete);
    EXPECT_EQ(view()->pendingDeletion(), first);
    QObject* dialog = window()->findChild<QObject*>(QStringLiteral("trashDialog"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 2000));
    screenshot(QStringLiteral("keyboard-trash"));
    // The first Escape answers the dialog with no and leaves the window open; only the second
    // hides it.
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }, 2000));
    EXPECT_EQ(receiver_->shelf().size(), 2u);
    EXPECT_TRUE(window()->isVisible());
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window()->isVisible(); }, 2000));
}

TEST_F(ShelfWindowTest, ResizedWindowSharesTheSpaceAndComesBackAtThatSize) {
    open();
    arrive("Notes.txt", "Some notes\n");
    QQuickItem* list = item("shelfList");
    const qreal narrow = list->width();
    // Resizing from the default 785 by 465 to 1180 by 720 must widen the list, and the detail pane
    // takes more than half of 1180, that is more than 590.
    window()->resize(1180, 720);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window()->width() == 1180; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->width() > narrow; }, 5000));
    EXPECT_GT(list->width(), narrow);
    EXPECT_GT(item("detail")->width(), 1180 / 2);
    screenshot(QStringLiteral("resized"));

    window_.reset();
    // A new window in window style opens at the size the last one was left at, without being
    // shown.
    window_ = std::make_unique<ShelfWindow>(receiver_.get(), ShelfWindow::Style::window);
    EXPECT_EQ(window()->size(), QSize(1180, 720));
    // The panel beside the tray keeps its own size.
    ShelfWindow panel(receiver_.get(), ShelfWindow::Style::panel);
    EXPECT_EQ(panel.window()->size(), QSize(785, 465));
    EXPECT_EQ(panel.window()->maximumSize(), QSize(785, 465));
}

TEST_F(ShelfWindowTest, PreviewsShowPdfPagesFolderContentsAndEmptyFiles) {
    open();
    const fs::path pdf = root_ / "staging" / "Pages.pdf";
    {
        QPdfWriter writer(QString::fromStdString(pdf.string()));
        writer.setPageSize(QPageSize(QPageSize::A5));
        QPainter painter(&writer);
        // Three A5 pages, each with a band whose red grows by 40 per page, from 40 to 120, and its
        // page number.
        for (int page = 1; page <= 3; ++page) {
            if (page > 1)
                writer.newPage();
            painter.fillRect(QRect(0, 0, writer.width(), writer.height() / 3),
                             QColor(40 * page, 90, 200));
            painter.setFont(QFont(QStringLiteral("sans"), 40));
            painter.drawText(QRect(0, writer.height() / 3, writer.width(), writer.height() / 3),
                             Qt::AlignCenter, QStringLiteral("Page %1").arg(page));
        }
    }
    arrive("Pages.pdf", readAll(pdf));
    QQuickItem* pages = nullptr;
    // The lambda stores what it finds in `pages`, so the PDF preview is kept once it exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (pages = item("previewPdf")) != nullptr; }, 5000));
    EXPECT_EQ(pages->property("count").toInt(), 3);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QQuickItem* page = item("pdfPage_0");
            // The first page's picture, decoded and ready.
            return page && page->property("status").toInt() == 1;  // Image.Ready
        },
        10000));
    screenshot(QStringLiteral("pdf-preview"));

    // A folder lists its first level with sizes, folders first.
    const fs::path tree = root_ / "staging" / "Holiday";
    fs::create_directories(tree / "Raw");
    writeFile(tree / "Raw" / "one.jpg", "1");
    writeFile(tree / "notes.txt", std::string(2500, 'n'));
    writeFile(tree / "empty.txt", "");
    // A folder arrives as a ReceivedFile marked as a folder and is inserted directly, since
    // arrive() writes only single files.
    ReceivedFile file;
    file.url = tree;
    file.isFolder = true;
    arrivalTime_ += std::chrono::seconds(1);
    receiver_->insertItem(receiver_->storage().add(tree, file, arrivalTime_));
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("previewFolder") != nullptr; }, 5000));
    QQuickItem* folder = item("previewFolder");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->property("count").toInt(), 3);
    const QVariantList entries = view()->folderEntries(view()->shownItem()["path"].toString());
    QStringList listed;
    for (const QVariant& entry : entries) {
        const QVariantMap map = entry.toMap();
        listed << map["name"].toString() + "|" + map["size"].toString();
    }
    // The folder Raw comes first with its item count, then files by name. 2500 bytes read as 2.5
    // kB, in units of 1000.
    EXPECT_EQ(listed, (QStringList{"Raw|1 item", "empty.txt|0 bytes", "notes.txt|2.5 kB"}));
    // Its row gives the folder's total, counted off the main thread, and its date.
    QQuickItem* detail = findItem(item("row_Holiday"), QStringLiteral("rowDetail"));
    ASSERT_NE(detail, nullptr);
    // The total is 1 + 2500 + 0 = 2501 bytes, which reads as 2.5 kB, followed by a middle dot and
    // the date.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return detail->property("text").toString().startsWith("2.5 kB \u00b7 "); }, 5000))
        << detail->property("text").toString().toStdString();
    screenshot(QStringLiteral("folder-preview"));

    arrive("blank.txt", "");
    // A zero-byte file gets the file card with a sentence in place of a size.
    EXPECT_EQ(text("previewSize"), "This file is empty.");
    EXPECT_TRUE(shown(item("previewFileCard")));
    screenshot(QStringLiteral("empty-file-preview"));
}

TEST_F(ShelfWindowTest, TransferInProgressIsARowAndTheStatusSaysReceiving) {
    open(true);
    // Port 0 means the service is not listening yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_->port() != 0; }, 10000));
    const fs::path big = root_ / "staging-big.bin";
    // 16 MiB keeps the transfer running long enough for a row and a rate to be seen.
    writeFile(big, std::string(16 << 20, 'v'));
    // The sender stops once 40 % is out, until the row has been looked at.
    std::promise<void> release;
    // A shared future, so the sender thread can wait on the same release that the test sets.
    std::shared_future<void> released = release.get_future().share();
    std::atomic_bool paused = false;
    std::thread peer([&] {
        TransferPayload payload{big, static_cast<std::int64_t>(fs::file_size(big)), std::nullopt};
        try {
            Transfer::sendTransfer(payload, "video.mov", SendEdge::right, std::nullopt,
                                   {"127.0.0.1", receiver_->port()}, receiver_->pairing()->secret,
                                   [&](int percent) {
                                       // exchange makes only the first report at 40 % or more
                                       // pause, and the 20 s bound keeps the sender from hanging
                                       // if the release never comes.
                                       if (percent >= 40 && !paused.exchange(true))
                                           released.wait_for(std::chrono::seconds(20));
                                   });
        } catch (const std::exception& error) {
            // Any error from the send is reported as a non-fatal failure from the sender thread.
            ADD_FAILURE() << error.what();
        }
    });
    const IncomingModel* incoming = view()->incomingModel();
    const bool appeared = QTest::qWaitFor(
        [&] {
            QQuickItem* row = item("incoming_video.mov");
            // The row is checked only once the sender has paused and the summary shows a
            // percentage other than " 0 %", so a rate has had time to form.
            return paused && row && incoming->property("count").toInt() == 1 &&
                   incoming->property("summary").toString().endsWith(" %") &&
                   !incoming->property("summary").toString().endsWith(" 0 %");
        },
        15000);
    // Everything that depends on the row is checked only if it appeared; the assertion on
    // `appeared` comes after the join.
    if (appeared) {
        // The status follows the Receiver's progress polls.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return text("statusText") == "Receiving\u2026" &&
                       text("incomingDetail").contains("/s");
            },
            5000));
        EXPECT_EQ(text("statusText"), "Receiving\u2026");
        EXPECT_TRUE(shown(item("incoming_video.mov")));
        EXPECT_TRUE(text("incomingDetail").contains("from 127.0.0.1"))
            << text("incomingDetail").toStdString();
        EXPECT_TRUE(text("incomingDetail").contains("/s")) << text("incomingDetail").toStdString();
        EXPECT_TRUE(incoming->property("summary").toString().startsWith("Receiving video.mov "));
        screenshot(QStringLiteral("progress-row"));
    }
    // The sender is released and joined before any fatal assertion, since returning with a
    // joinable std::thread would terminate the process.
    release.set_value();
    peer.join();
    ASSERT_TRUE(appeared);
    // Once the transfer ends, the item lands on the Shelf and the incoming row is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_->shelf().size() == 1; }, 15000));
    EXPECT_EQ(incoming->property("count").toInt(), 0);
    // Back to the connection's state ("Ready" once advertised, which a busy machine may delay).
    EXPECT_NE(text("statusText"), "Receiving\u2026");
    EXPECT_FALSE(shown(item("incoming_video.mov")));
}

// The window in the desktop's dark appearance, as a stand-in portal on a private session bus
// tells it. Every text and icon is checked in the drawn picture, so a colour that stays light
// (or dark) where the rest turned is caught.
class DarkShelfWindowTest : public ShelfWindowTest {
protected:
    // The session bus and portal are set up before Appearance exists, so Appearance reads the
    // portal's answer when it starts.
    void SetUp() override {
        ShelfWindowTest::SetUp();
        // Without a private bus, or if this process already uses another session bus, the dark
        // tests are skipped and not failed.
        if (!bus_.failure().empty())
            GTEST_SKIP() << bus_.failure();
        if (!bus_.isSessionBus())
            GTEST_SKIP() << "this process settled on another session bus: run the test alone";
        // The palette is saved so TearDown can return it for the tests that follow.
        before_ = QGuiApplication::palette();
        // The test starts dark with 1 and turns light with 2.
        portal_.emplace(bus_.address(), 1u);
        ASSERT_TRUE(portal_->isRegistered());
        appearance_.emplace();
        ASSERT_TRUE(QTest::qWaitFor([&] { return appearance_->isSettled(); }, 5000));
    }

    void TearDown() override {
        // The base teardown removes the window first; then Appearance, the portal and the palette
        // go, in that order.
        ShelfWindowTest::TearDown();
        appearance_.reset();
        portal_.reset();
        QGuiApplication::setPalette(before_);
    }

    // The window's own background, where the header has nothing on it.
    QColor drawnBackground() const {
        const QImage picture = window()->grabWindow();
        // Sampled 4 pixels below the top in the middle of the header.
        return QColor(picture.pixel(picture.width() / 2, 4));
    }

    // Saves the state's screenshot and fails the test for each text or icon that does not read.
    void expectReadable(const QString& state, bool wait = true) {
        screenshot(state, wait);
        // Failures are non-fatal, so every state's screenshot is kept and all faults are listed.
        const QStringList faults = test_support::unreadable(window(), window()->grabWindow());
        EXPECT_TRUE(faults.isEmpty()) << state.toStdString() << ":\n"
                                      << faults.join(QLatin1Char('\n')).toStdString();
    }

    QColor colourOf(const QString& name) const {
        QQuickItem* found = item(name);
        // A missing item gives an invalid colour.
        return found ? found->property("color").value<QColor>() : QColor();
    }

    // Declared before the portal and Appearance, so it is destroyed after them.
    test_support::PrivateSessionBus bus_;
    test_support::ScopedEnv gtkTheme_{"GTK_THEME", ""};  // the portal alone speaks
    std::optional<test_support::SettingsPortal> portal_;
    std::optional<Appearance> appearance_;
    QPalette before_;
};

TEST_F(DarkShelfWindowTest, StartsDarkAndTurnsLightWhenTheDesktopDoes) {
    open();
    arrive("Report.pdf");
    // Dark at start: a background darker than 0.3 and light text brighter than 0.7.
    EXPECT_LT(drawnBackground().lightnessF(), 0.3);
    EXPECT_GT(colourOf("actionName").lightnessF(), 0.7);
    expectReadable(QStringLiteral("dark-start"));

    portal_->change(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawnBackground().lightnessF() > 0.8; }, 5000));
    // After the change, the text turns dark against the light background.
    EXPECT_LT(colourOf("actionName").lightnessF(), 0.3);
    expectReadable(QStringLiteral("light-after-change"));

    // And back: the tinted icons are asked for in their dark colours once more.
    portal_->change(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawnBackground().lightnessF() < 0.3; }, 5000));
    expectReadable(QStringLiteral("dark-again"));
}

TEST_F(DarkShelfWindowTest, EveryStateReadsInDark) {
    open(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_->hasPairing(); }, 15000));
    expectReadable(QStringLiteral("dark-empty"));

    const fs::path link = root_ / "link.webloc";
    YouTubeHandoff::writeShortcut(link, YouTubeHandoff{"dQw4w9WgXcQ", 90});
    arrive("YouTube at 90s.webloc", readAll(link));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(item("linkCard")); }, 5000));
    expectReadable(QStringLiteral("dark-video-link"));

    QImage picture(640, 400, QImage::Format_RGB32);
    picture.fill(QColor(250, 200, 80));
    QByteArray png;
    QBuffer buffer(&png);
    // The PNG is written to memory through a buffer, not to a file.
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    arrive("sun.png", png.toStdString());
    QQuickItem* image = item("previewImage");
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return image->property("status").toInt() == 1; }, 5000));
    expectReadable(QStringLiteral("dark-image"));
    {
        // The thumbnail's rounded corners are cut in the colour of the chosen row beneath.
        QQuickItem* thumbnail = findItem(item("row_sun.png"), QStringLiteral("rowThumbnail"));
        ASSERT_NE(thumbnail, nullptr);
        const QRect area = thumbnail->mapRectToScene(thumbnail->boundingRect()).toRect();
        const QImage shot = window()->grabWindow();
        const int top =
            area.top() + static_cast<int>(std::floor((area.height() - area.width() * 0.625) / 2));
        // The row's colour is taken 2 pixels left of the thumbnail, level with the picture's top
        // edge.
        const QColor row(shot.pixel(area.left() - 2, top));
        for (const QPoint corner : {QPoint(area.left(), top), QPoint(area.right(), top)}) {
            const QColor cut(shot.pixel(corner));
            // Each top corner may differ from the row colour by at most 6 over the three channels
            // together.
            EXPECT_LE(std::abs(cut.red() - row.red()) + std::abs(cut.green() - row.green()) +
                          std::abs(cut.blue() - row.blue()),
                      6)
                << cut.name().toStdString() << " at a corner on the row's "
                << row.name().toStdString();
        }
    }

    arrive("notes.txt", "Shopping list\n- apples\n- bread\n");
    arrive("Report.pdf");
    // A chosen row and a notice together are read in one state.
    click(item("row_notes.txt"));
    receiver_->setNotice(QStringLiteral("The connection to the peer was closed."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(item("notice")); }, 5000));
    expectReadable(QStringLiteral("dark-selected-notice"));

    openOptions();
    expectReadable(QStringLiteral("dark-menu"));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(item("menuQuit")); }, 2000));

    // The delete button asks about the shown item, notes.txt, which was chosen.
    click(item("deleteButton"));
    QObject* dialog = window()->findChild<QObject*>(QStringLiteral("trashDialog"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }, 2000));
    expectReadable(QStringLiteral("dark-trash-confirm"));
    click(item("trashCancel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }, 2000));

    openOptions();
    click(item("menuPairIPhone"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(item("pairingScreen")); }, 2000));
    expectReadable(QStringLiteral("dark-pairing-iphone"));
    // Done closes the iPhone screen before the menu is opened for the computer pairing.
    click(item("doneButton"));

    openOptions();
    click(item("menuPairMac"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(item("pairingScreen")); }, 2000));
    expectReadable(QStringLiteral("dark-pairing-mac"));
}

}  // namespace
}  // namespace zephlora
