// The video window on Qt's offscreen platform with real decoding of a small video made by ffmpeg
// for the run. Positions are read from QMediaPlayer::position(): frame start times are off by the
// decoder's reordering delay.
#include "media/ui/transferred_video.h"
#include "media/ui/video_frame_view.h"
#include "support/event_loop.h"
#include "support/offscreen_app.h"
#include "support/test_media.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMediaPlayer>
#include <QQuickWindow>
#include <QThread>
#include <QVideoSink>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>

namespace zephlora {
namespace {

using test_support::spin;
using test_support::waitUntil;

namespace fs = std::filesystem;

class TransferredVideoTest : public ::testing::Test {
protected:
    // Each test binary run gets a folder named after the process id, and the suite's clip is
    // created there once. remove_all first clears anything left by an earlier process that had the
    // same id. ffmpeg renders a 10 second, 160x120, 30 fps test pattern, so every position the
    // tests use (up to 5000 ms) lies inside the clip. The output path is wrapped in single quotes
    // so that spaces in it do not split the argument.
    static void SetUpTestSuite() {
        test_support::offscreenGuiApplication();
        folder_ = new fs::path(fs::temp_directory_path() /
                               ("zephlora-video-" + std::to_string(::getpid())));
        fs::remove_all(*folder_);
        fs::create_directories(*folder_);
        videoMade_ = test_support::ffmpeg(
            "-f lavfi -i testsrc=duration=10:size=160x120:rate=30 -pix_fmt yuv420p '" +
            (*folder_ / "clip.mp4").string() + "'");
        // The copy has the same content under a name with a space, so switching between the two
        // files leaves frames and positions unchanged. Only the file path and the window title
        // differ.
        if (videoMade_)
            fs::copy_file(*folder_ / "clip.mp4", *folder_ / "other clip.mp4");
    }
    // folder_ is heap-allocated in SetUpTestSuite, so it is removed from disk and freed here, once
    // per suite.
    static void TearDownTestSuite() {
        fs::remove_all(*folder_);
        delete folder_;
    }

    // Skipping here instead of failing lets the suite run in binaries where another test created a
    // non-GUI application, or on machines without ffmpeg.
    void SetUp() override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
            GTEST_SKIP() << "needs a QGuiApplication; another test made a QCoreApplication";
        if (!videoMade_)
            GTEST_SKIP() << "ffmpeg is missing or failed: no test video to play";
    }

    static QString path(const char* name) {
        return QString::fromStdString((*folder_ / name).string());
    }
    static QString clip() { return path("clip.mp4"); }
    static QString otherClip() { return path("other clip.mp4"); }

    // A position is only meaningful after the video reaches the showing state, so tests wait for
    // it before reading the player.
    static bool showing(const TransferredVideo& video) {
        return waitUntil([&] { return video.state() == TransferredVideo::State::showing; });
    }
    // Uses a strict comparison with a 5 second timeout. Tests use it to tell running playback from
    // playback that merely started at the right place.
    static bool advancesPast(const TransferredVideo& video, qint64 milliseconds) {
        return waitUntil([&] { return video.player()->position() > milliseconds; }, 5000);
    }

    // Both members are static so that the per-suite setup and every test share one folder and one
    // result of the ffmpeg run.
    static inline fs::path* folder_ = nullptr;
    static inline bool videoMade_ = false;
};

// position is the handoff passed to play(), or none. expectedStart is its value divided by its
// timescale in milliseconds; for example, 1500/600 s is 2500 ms. A position that cannot be used is
// expected to start at 0.
struct StartCase {
    const char* name;
    std::optional<PlaybackPosition> position;
    qint64 expectedStart;  // milliseconds
    bool expectPlaying;
};

// Lets gtest print a case by its name when an assertion fails, instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const StartCase& c) {
    return out << c.name;
}

class TransferredVideoStartTest : public TransferredVideoTest,
                                  public ::testing::WithParamInterface<StartCase> {};

// The window appears at once with the file name as its title and a size of 720x445, before loading
// finishes. Once the video is showing, no position is left pending.
TEST_P(TransferredVideoStartTest, StartsWhereAndHowThePositionSays) {
    const StartCase& c = GetParam();
    TransferredVideo video;
    video.play(clip(), c.position);
    ASSERT_NE(video.window(), nullptr);
    EXPECT_TRUE(video.window()->isVisible());
    EXPECT_EQ(video.window()->title(), QStringLiteral("clip.mp4"));
    EXPECT_EQ(video.window()->size(), QSize(720, 445));
    EXPECT_TRUE(video.isShowing(clip()));
    ASSERT_TRUE(showing(video));
    EXPECT_FALSE(video.pendingPosition().has_value());

    QMediaPlayer& player = *video.player();
    // A playing start may already have moved on by the time it is read, so it is checked within a
    // 400 ms window and then must pass start + 300. A paused start must be exact and must stay the
    // same through a 400 ms spin.
    if (c.expectPlaying) {
        EXPECT_EQ(player.playbackState(), QMediaPlayer::PlayingState);
        EXPECT_GE(player.position(), c.expectedStart);
        EXPECT_LT(player.position(), c.expectedStart + 400);
        EXPECT_TRUE(advancesPast(video, c.expectedStart + 300)) << "playback does not go on";
    } else {
        EXPECT_EQ(player.playbackState(), QMediaPlayer::PausedState);
        EXPECT_EQ(player.position(), c.expectedStart);
        spin(400);
        EXPECT_EQ(player.position(), c.expectedStart) << "a paused handoff must not run on";
        EXPECT_EQ(player.playbackState(), QMediaPlayer::PausedState);
    }
}

// The fields are value, timescale and whether to play. With a zero timescale or a negative value,
// milliseconds() gives none (see the next test), so playback starts at 0. The playing flag is
// still honoured in those cases: paused in one, playing in the other. The last argument names each
// instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Positions, TransferredVideoStartTest,
    ::testing::Values(
        StartCase{"PlayingAt2500", PlaybackPosition{1500, 600, true}, 2500, true},
        StartCase{"PausedAt2500", PlaybackPosition{1500, 600, false}, 2500, false},
        StartCase{"PausedAtAThirdOfASecond", PlaybackPosition{1, 3, false}, 333, false},
        StartCase{"NoPositionPlaysFromStart", std::nullopt, 0, true},
        StartCase{"TimescaleZeroPausedAtStart", PlaybackPosition{1500, 0, false}, 0, false},
        StartCase{"NegativeValuePlayingFromStart", PlaybackPosition{-600, 600, true}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Rounding is to the nearest millisecond, with halves rounding up. For example, 1/3 s is 333.3 ms
// and becomes 333, while 2/3 s is 666.7 ms and becomes 667. 44/90000 s is 0.489 ms, so 7200 s + 44
// ticks gives 7200000. 45 ticks is exactly 0.5 ms, which gives 7200001. A negative value, a zero
// or negative timescale, or a value whose milliseconds overflow int64 all give none.
TEST(TransferredVideoMilliseconds, RoundsToTheNearestAndRefusesUnusablePositions) {
    struct Case {
        PlaybackPosition position;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {{1500, 600, true}, 2500},
        {{1, 3, true}, 333},
        {{2, 3, true}, 667},
        {{0, 1, true}, 0},
        {{7200 * 90000LL + 44, 90000, true}, 7200000},
        {{7200 * 90000LL + 45, 90000, true}, 7200001},
        {{-1, 600, true}, std::nullopt},
        {{5, 0, true}, std::nullopt},
        {{5, -600, true}, std::nullopt},
        {{std::numeric_limits<std::int64_t>::max(), 1, true}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The value/timescale pair identifies which case failed.
        EXPECT_EQ(TransferredVideo::milliseconds(c.position), c.expected)
            << c.position.value << "/" << c.position.timescale;
    }
}

// The second play() arrives before the first position is applied. It retitles the same window, and
// only its own position is used: 3000/600 s is 5000 ms, paused. The first request's 2500 ms
// playing state never takes effect.
TEST_F(TransferredVideoTest, SecondPlayWhileSeekingReusesTheWindowAndAppliesOnlyItsPosition) {
    TransferredVideo video;
    video.play(clip(), PlaybackPosition{1500, 600, true});
    QQuickWindow* window = video.window();
    video.play(otherClip(), PlaybackPosition{3000, 600, false});
    EXPECT_EQ(video.window(), window);
    EXPECT_EQ(window->title(), QStringLiteral("other clip.mp4"));
    EXPECT_FALSE(video.isShowing(clip()));
    ASSERT_TRUE(showing(video));
    EXPECT_EQ(video.source(), otherClip());
    EXPECT_EQ(video.player()->position(), 5000);
    EXPECT_EQ(video.player()->playbackState(), QMediaPlayer::PausedState);
}

TEST_F(TransferredVideoTest, RelocateWhilePlayingGoesOnFromTheNewPath) {
    const fs::path moved = *folder_ / "saved copy.mp4";
    fs::copy_file(*folder_ / "clip.mp4", moved, fs::copy_options::overwrite_existing);
    const QString movedPath = QString::fromStdString(moved.string());

    TransferredVideo video;
    video.play(movedPath, PlaybackPosition{1200, 600, true});
    ASSERT_TRUE(showing(video));
    // The clip starts at 1200/600 s = 2000 ms. Waiting past 2300 ms proves it is really playing
    // before the relocation.
    ASSERT_TRUE(advancesPast(video, 2300));
    const QQuickWindow* window = video.window();

    const fs::path destination = *folder_ / "Saved" / "clip.mp4";
    fs::create_directories(destination.parent_path());
    fs::copy_file(moved, destination, fs::copy_options::overwrite_existing);
    const QString destinationPath = QString::fromStdString(destination.string());
    // The position is sampled right before relocate(), so a continuing player must stay between it
    // and 500 ms later.
    const qint64 before = video.player()->position();
    video.relocate(movedPath, destinationPath);
    // Deleting the old file makes sure the player now reads from the destination, not from the
    // path it opened first.
    fs::remove(moved);  // the Shelf's copy is gone once the item is placed

    EXPECT_EQ(video.window(), window);
    EXPECT_EQ(video.source(), destinationPath);
    EXPECT_TRUE(video.isShowing(destinationPath));
    EXPECT_FALSE(video.isShowing(movedPath));
    ASSERT_TRUE(showing(video));
    EXPECT_EQ(video.player()->source(), QUrl::fromLocalFile(destinationPath));
    EXPECT_EQ(video.player()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_GE(video.player()->position(), before);
    EXPECT_LT(video.player()->position(), before + 500);
    EXPECT_TRUE(advancesPast(video, before + 300));
}

// A relocation while paused keeps both the state and the position: 1500/600 s = 2500 ms.
TEST_F(TransferredVideoTest, RelocateWhilePausedStaysPausedThere) {
    TransferredVideo video;
    video.play(clip(), PlaybackPosition{1500, 600, false});
    ASSERT_TRUE(showing(video));
    video.relocate(clip(), otherClip());
    ASSERT_TRUE(showing(video));
    EXPECT_EQ(video.source(), otherClip());
    EXPECT_EQ(video.window()->title(), QStringLiteral("other clip.mp4"));
    EXPECT_EQ(video.player()->position(), 2500);
    EXPECT_EQ(video.player()->playbackState(), QMediaPlayer::PausedState);
}

// play() returns while the video is still loading. A relocation at that point keeps the pending
// position exactly as given, and it is applied to the new file: 5000 ms, paused.
TEST_F(TransferredVideoTest, RelocateBeforeThePositionIsAppliedCarriesItOverUnchanged) {
    TransferredVideo video;
    video.play(clip(), PlaybackPosition{3000, 600, false});
    ASSERT_EQ(video.state(), TransferredVideo::State::loading);
    video.relocate(clip(), otherClip());
    EXPECT_EQ(video.pendingPosition(), (PlaybackPosition{3000, 600, false}));
    ASSERT_TRUE(showing(video));
    EXPECT_EQ(video.player()->position(), 5000);
    EXPECT_EQ(video.player()->playbackState(), QMediaPlayer::PausedState);
}

// The first argument must match the current source; otherwise source, state, title and position
// are all left alone.
TEST_F(TransferredVideoTest, RelocateOfAnotherFileChangesNothing) {
    TransferredVideo video;
    video.play(clip(), PlaybackPosition{1500, 600, false});
    ASSERT_TRUE(showing(video));
    video.relocate(otherClip(), path("elsewhere.mp4"));
    EXPECT_EQ(video.source(), clip());
    EXPECT_EQ(video.state(), TransferredVideo::State::showing);
    EXPECT_EQ(video.window()->title(), QStringLiteral("clip.mp4"));
    EXPECT_EQ(video.player()->position(), 2500);
}

// close() only acts when its path is the one loaded, and does nothing when no video is open.
// Closing drops the window, stops playback and eventually empties the player's source, which is
// why the test waits for it. A later play() builds a new window and applies its own position.
TEST_F(TransferredVideoTest, CloseClosesOnlyForTheLoadedFile) {
    TransferredVideo video;
    EXPECT_EQ(video.state(), TransferredVideo::State::closed);
    EXPECT_FALSE(video.isShowing(clip()));
    video.close(clip());  // nothing shown: nothing happens
    video.play(clip(), std::nullopt);
    ASSERT_TRUE(showing(video));

    video.close(otherClip());
    EXPECT_NE(video.window(), nullptr);
    EXPECT_TRUE(video.isShowing(clip()));

    video.close(clip());
    EXPECT_EQ(video.window(), nullptr);
    EXPECT_EQ(video.state(), TransferredVideo::State::closed);
    EXPECT_FALSE(video.isShowing(clip()));
    EXPECT_NE(video.player()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_TRUE(waitUntil([&] { return video.player()->source().isEmpty(); }));

    // The window comes back for the next video.
    video.play(otherClip(), PlaybackPosition{1500, 600, false});
    ASSERT_NE(video.window(), nullptr);
    ASSERT_TRUE(showing(video));
    EXPECT_EQ(video.player()->position(), 2500);
}

// This is the user's path to closing. It must tear down at once even while a seek is in progress.
// The one second spin gives any pending seek time to finish.
TEST_F(TransferredVideoTest, ClosingTheWindowTearsDown) {
    TransferredVideo video;
    video.play(clip(), PlaybackPosition{1500, 600, true});
    ASSERT_NE(video.window(), nullptr);
    video.window()->close();  // as the user would, while the position is still being applied
    EXPECT_EQ(video.state(), TransferredVideo::State::closed);
    EXPECT_FALSE(video.isShowing(clip()));
    spin(1000);
    // The cancelled position task neither starts playback nor reopens anything.
    EXPECT_EQ(video.state(), TransferredVideo::State::closed);
    EXPECT_NE(video.player()->playbackState(), QMediaPlayer::PlayingState);
}

// The picture reaches the window through a VideoFrameView whose sink takes the frames off the main
// thread, so opening and seeking never wait on it. The grab is saved when ZEPHLORA_SCREENSHOTS
// names a folder.
TEST_F(TransferredVideoTest, WindowShowsTheFrameAtThePosition) {
    TransferredVideo video;
    video.play(clip(), PlaybackPosition{1500, 600, false});
    ASSERT_TRUE(showing(video));
    auto* view = video.window()->findChild<VideoFrameView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(video.player()->videoSink(), view->videoSink());
    // The sink belongs to a thread other than the test's, and no frame may be handled on the main
    // thread.
    EXPECT_NE(view->videoSink()->thread(), QThread::currentThread());
    ASSERT_TRUE(waitUntil([&] { return view->framesShown() > 0; }));
    EXPECT_EQ(view->framesOnMainThread(), 0);
    // Gives the shown frame time to be drawn before the window is grabbed.
    spin(300);
    const QImage image = video.window()->grabWindow();
    ASSERT_FALSE(image.isNull());
    if (const QByteArray folder = qgetenv("ZEPHLORA_SCREENSHOTS"); !folder.isEmpty())
        image.save(QString::fromLocal8Bit(folder) + QStringLiteral("/video-window.png"));
    // The test picture's colour bars fill the middle of the letterboxed 4:3 frame.
    int coloured = 0;
    // Samples 40 points across a row a third of the way down the window. More than half must be
    // strongly saturated and bright (both above 128 on a 0–255 scale), which an empty or black
    // window cannot produce.
    for (int x = 200; x < 520; x += 8) {
        const QColor pixel = image.pixelColor(x, image.height() / 3);
        coloured += pixel.saturation() > 128 && pixel.value() > 128;
    }
    EXPECT_GT(coloured, 20) << "no video picture in the window";
}

}  // namespace
}  // namespace zephlora
