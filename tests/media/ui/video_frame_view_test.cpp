// The video picture item on Qt's offscreen platform, software-rendered, with real decoding of small
// videos made by ffmpeg for the run: where frames are taken, what size they are kept at, how the
// picture is fitted, and what happens to the player when either side goes first.
#include "media/ui/video_frame_view.h"
#include "support/event_loop.h"
#include "support/offscreen_app.h"
#include "support/scratch.h"
#include "support/test_media.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMediaPlayer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QVideoSink>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace zephlora {
namespace {

using test_support::waitUntil;

namespace fs = std::filesystem;

class VideoFrameViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test_support::offscreenGuiApplication();
        folder_ = new test_support::TempDir("zephlora-frames");
        const auto run = test_support::ffmpeg;
        const std::string at = folder_->path().string() + "/";
        // A wide test picture, a plain red one, and a landscape recording that a phone marked
        // to be shown a quarter turn round.
        made_ = run("-f lavfi -i testsrc=duration=3:size=640x360:rate=30 -pix_fmt yuv420p '" + at +
                    "wide.mp4'") &&
                run("-f lavfi -i color=c=red:duration=2:size=160x120:rate=30 -pix_fmt yuv420p '" +
                    at + "red.mp4'") &&
                run("-f lavfi -i testsrc=duration=2:size=160x120:rate=30 -pix_fmt yuv420p '" + at +
                    "landscape.mp4'") &&
                run("-i '" + at + "landscape.mp4' -c copy -metadata:s:v:0 rotate=90 '" + at +
                    "portrait.mp4'");
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    void SetUp() override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
            GTEST_SKIP() << "needs a QGuiApplication; another test made a QCoreApplication";
        if (!made_)
            GTEST_SKIP() << "ffmpeg is missing or failed: no test videos";
        window_ = std::make_unique<QQuickWindow>();
        window_->setColor(Qt::white);
        window_->resize(320, 240);
        view_ = new VideoFrameView(window_->contentItem());
        view_->setSize(QSizeF(320, 240));
        window_->show();
    }

    static QUrl clip(const char* name) {
        return QUrl::fromLocalFile(QString::fromStdString((folder_->path() / name).string()));
    }

    // Shows `name` paused at its first frame and waits for the picture.
    bool showPaused(QMediaPlayer& player, const char* name) {
        view_->setPlayer(&player);
        player.setSource(clip(name));
        player.pause();
        return waitUntil([&] { return view_->framesShown() > 0; });
    }

    static inline test_support::TempDir* folder_ = nullptr;
    static inline bool made_ = false;
    std::unique_ptr<QQuickWindow> window_;
    VideoFrameView* view_ = nullptr;  // owned by the window's content item
};

TEST_F(VideoFrameViewTest, FramesAreTakenOffTheMainThread) {
    QMediaPlayer player;
    ASSERT_TRUE(showPaused(player, "wide.mp4"));
    EXPECT_EQ(player.videoSink(), view_->videoSink());
    EXPECT_NE(view_->videoSink()->thread(), QThread::currentThread());
    EXPECT_EQ(view_->framesOnMainThread(), 0);

    // Playing and seeking bring more frames, all taken on the frame thread.
    player.play();
    ASSERT_TRUE(waitUntil([&] { return view_->framesShown() > 5; }));
    player.setPosition(2000);
    const qint64 before = view_->framesShown();
    ASSERT_TRUE(waitUntil([&] { return view_->framesShown() > before + 3; }));
    EXPECT_EQ(view_->framesOnMainThread(), 0);
}

struct SizeCase {
    const char* name;
    const char* clip;
    QSizeF item;
    QSize expected;  // the picture kept, in pixels at a device pixel ratio of 1
};

std::ostream& operator<<(std::ostream& out, const SizeCase& c) {
    return out << c.name;
}

class VideoFrameViewSizeTest : public VideoFrameViewTest,
                               public ::testing::WithParamInterface<SizeCase> {};

TEST_P(VideoFrameViewSizeTest, KeepsPicturesUprightAndNoLargerThanTheItem) {
    const SizeCase& c = GetParam();
    view_->setSize(c.item);
    QMediaPlayer player;
    ASSERT_TRUE(showPaused(player, c.clip));
    EXPECT_EQ(view_->pictureSize(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, VideoFrameViewSizeTest,
    ::testing::Values(
        // 640 x 360 into 160 x 120: bounded by the width, the aspect ratio kept.
        SizeCase{"ShrunkToTheItem", "wide.mp4", QSizeF(160, 120), QSize(160, 90)},
        // Never enlarged.
        SizeCase{"SmallFrameKeptAsItIs", "red.mp4", QSizeF(320, 240), QSize(160, 120)},
        SizeCase{"QuarterTurnStandsUpright", "portrait.mp4", QSizeF(320, 240), QSize(120, 160)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoFrameViewTest, GrowingItemRemakesThePausedPicture) {
    view_->setSize(QSizeF(160, 120));
    QMediaPlayer player;
    ASSERT_TRUE(showPaused(player, "wide.mp4"));
    ASSERT_EQ(view_->pictureSize(), QSize(160, 90));
    // No new frame comes while paused; the last one is converted again at the new size.
    view_->setSize(QSizeF(320, 240));
    EXPECT_TRUE(waitUntil([&] { return view_->pictureSize() == QSize(320, 180); }));
}

TEST_F(VideoFrameViewTest, DrawsThePictureFittedAndCentred) {
    view_->setSize(QSizeF(320, 120));
    QMediaPlayer player;
    ASSERT_TRUE(showPaused(player, "red.mp4"));
    waitUntil([] { return false; }, 100);  // the frame after the picture came
    const QImage grab = window_->grabWindow();
    ASSERT_FALSE(grab.isNull());
    // 160 x 120 into 320 x 120: a 160-wide column in the middle, clear at the sides.
    const auto isRed = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
    EXPECT_TRUE(isRed(grab.pixelColor(160, 60))) << grab.pixelColor(160, 60).name().toStdString();
    EXPECT_TRUE(isRed(grab.pixelColor(85, 10)));
    EXPECT_TRUE(isRed(grab.pixelColor(235, 110)));
    EXPECT_EQ(grab.pixelColor(75, 60), QColor(Qt::white));
    EXPECT_EQ(grab.pixelColor(245, 60), QColor(Qt::white));
}

TEST_F(VideoFrameViewTest, EitherSideMayGoFirst) {
    // The item goes while the video plays: the player lets go of its sink at once, and neither
    // its frames in flight nor its own end touch the sink afterwards.
    {
        QMediaPlayer player;
        ASSERT_TRUE(showPaused(player, "wide.mp4"));
        player.play();
        ASSERT_TRUE(waitUntil([&] { return view_->framesShown() > 3; }));
        delete view_;
        view_ = nullptr;
        EXPECT_EQ(player.videoSink(), nullptr);
        waitUntil([] { return false; }, 300);
    }
    // The player goes first: the item keeps its last picture and takes the next player.
    view_ = new VideoFrameView(window_->contentItem());
    view_->setSize(QSizeF(320, 240));
    {
        QMediaPlayer player;
        ASSERT_TRUE(showPaused(player, "red.mp4"));
    }
    EXPECT_EQ(view_->player(), nullptr);
    EXPECT_EQ(view_->pictureSize(), QSize(160, 120));
    QMediaPlayer next;
    const qint64 before = view_->framesShown();
    view_->setPlayer(&next);
    next.setSource(clip("wide.mp4"));
    next.pause();
    ASSERT_TRUE(waitUntil([&] { return view_->framesShown() > before; }));
    EXPECT_EQ(view_->pictureSize(), QSize(320, 180));
}

TEST_F(VideoFrameViewTest, AnotherPlayerTakesTheSinkFromTheFirst) {
    QVideoSink own;
    QMediaPlayer first;
    ASSERT_TRUE(showPaused(first, "red.mp4"));
    QMediaPlayer second;
    view_->setPlayer(&second);
    EXPECT_EQ(first.videoSink(), nullptr);
    EXPECT_EQ(second.videoSink(), view_->videoSink());
    // A player that was given another sink meanwhile keeps it when the item lets go.
    second.setVideoSink(&own);
    view_->setPlayer(nullptr);
    EXPECT_EQ(second.videoSink(), &own);
}

}  // namespace
}  // namespace zephlora
