// How long the main thread stands still while a video opens, seeks, is replaced or is shown paused
// in the Shelf's preview. A 10 ms timer ticks on the main thread throughout; the reported time of
// each case is the longest gap between two ticks (manual time), so a blocked event loop shows up
// as a time well above 10 ms. Runs offscreen unless QT_QPA_PLATFORM says otherwise (under Xvfb,
// say: QT_QPA_PLATFORM=xcb xvfb-run -a zephlora_video_stall_bench).
// Run: zephlora_video_stall_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "media/ui/transferred_video.h"
#include "receiver/receiver.h"
#include "receiver/ui/shelf_window.h"
#include "stall_meter.h"

namespace {

namespace fs = std::filesystem;
using zephlora::PlaybackPosition;
using zephlora::TransferredVideo;

// Polls the predicate while running the event loop in 5 ms slices until it holds or the limit
// passes, 15 s by default. It checks once more after the loop, so a condition that turned true
// during the last slice still counts as success.
template <typename Predicate>
bool waitUntil(Predicate done, int milliseconds = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Depth-first search by objectName that returns the first match in child order. Root itself is
// returned when it matches, and a null root gives null, so callers can pass a window's content
// item unchecked.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root || root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The predicate never holds, so this always runs the event loop for the full time. Late work such
// as decoding or first frames then falls inside the stall meter's window.
void spin(int milliseconds) {
    waitUntil([] { return false; }, milliseconds);
}

// Makes three 10-second test clips with ffmpeg in a temporary folder. The folder member is
// constructed before the body runs, so make can use its path. A failed command leaves that clip's
// path empty, which ready() reports.
struct Clips {
    Clips() {
        const auto make = [this](const char* name, const char* size) {
            const fs::path path = fs::path(folder.path().toStdString()) / name;
            const std::string command = std::string(
                                            "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                            "testsrc=duration=10:size=") +
                                        size + ":rate=30 -pix_fmt yuv420p '" + path.string() + "'";
            return std::system(command.c_str()) == 0 ? QString::fromStdString(path.string())
                                                     : QString();
        };
        small = make("clip.mp4", "320x240");
        other = make("other.mp4", "320x240");
        large = make("large.mp4", "1920x1080");
    }
    bool ready() const { return !small.isEmpty() && !other.isEmpty() && !large.isEmpty(); }

    QTemporaryDir folder;
    QString small;
    QString other;
    QString large;
};

// Function-local static: the clips are made on the first call only and shared by every benchmark
// in the process.
Clips& clips() {
    static Clips made;
    return made;
}

// Waits up to the 15 s default for the video to reach its showing state.
bool showing(const TransferredVideo& video) {
    return waitUntil([&] { return video.state() == TransferredVideo::State::showing; });
}

// stop() takes one last tick, so the time since the previous tick also counts. The longest gap
// becomes this iteration's manual time.
void finish(benchmark::State& state, StallMeter& meter) {
    const double longest = meter.stop();
    state.SetIterationTime(longest);
}

// The video window opens a received video at the sender's position, paused or playing.
void BM_VideoWindowOpens(benchmark::State& state) {
    if (!clips().ready()) {
        state.SkipWithError("ffmpeg could not make the test videos");
        return;
    }
    // Arguments pick the case: Args({1, 1}) opens the 1920x1080 clip playing, and Args({0, 0})
    // opens the 320x240 clip paused, both at the same position.
    const bool playing = state.range(0) != 0;
    const QString clip = state.range(1) != 0 ? clips().large : clips().small;
    StallMeter meter(10);
    for (auto _ : state) {
        TransferredVideo video;
        // Started after the TransferredVideo is constructed, so only play() and what follows it
        // are measured.
        meter.start();
        video.play(clip, PlaybackPosition{1500, 600, playing});
        if (!showing(video)) {
            state.SkipWithError("the position was never applied");
            break;
        }
        // Gaps that occur after the position is applied, during the first half second, still
        // count.
        spin(500);
        finish(state, meter);
        video.close(clip);
        // Runs after the meter has stopped, so one iteration's teardown does not show up in the
        // next.
        spin(200);
    }
}
BENCHMARK(BM_VideoWindowOpens)
    ->ArgNames({"playing", "hd"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// What opening the window costs by itself, for comparison: a file that is no video shows the
// window and nothing in it.
void BM_VideoWindowOpensEmpty(benchmark::State& state) {
    // This path is never created. Calling clips() still makes the test clips, but ready() is not
    // needed because no clip is played.
    const QString nothing = QDir(clips().folder.path()).filePath(QStringLiteral("none.mp4"));
    StallMeter meter(10);
    for (auto _ : state) {
        TransferredVideo video;
        meter.start();
        video.play(nothing, std::nullopt);
        // No showing state is awaited here, so a fixed 700 ms covers opening the window.
        spin(700);
        finish(state, meter);
        video.close(nothing);
        spin(200);
    }
}
BENCHMARK(BM_VideoWindowOpensEmpty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The window already shows a paused video when the next one arrives, paused or playing.
void BM_VideoWindowOpensInItsWindow(benchmark::State& state) {
    if (!clips().ready()) {
        state.SkipWithError("ffmpeg could not make the test videos");
        return;
    }
    const bool playing = state.range(0) != 0;
    StallMeter meter(10);
    for (auto _ : state) {
        TransferredVideo video;
        // The first video opens paused before the meter starts, so only the second play() into an
        // existing window is measured.
        video.play(clips().small, PlaybackPosition{0, 600, false});
        if (!showing(video)) {
            state.SkipWithError("the first video never showed");
            break;
        }
        spin(500);
        meter.start();
        video.play(clips().large, PlaybackPosition{1500, 600, playing});
        if (!showing(video)) {
            state.SkipWithError("the position was never applied");
            break;
        }
        spin(500);
        finish(state, meter);
        video.close(clips().large);
        spin(200);
    }
}
BENCHMARK(BM_VideoWindowOpensInItsWindow)
    ->ArgName("playing")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A second video replaces one that plays, then the window is closed while it plays.
void BM_VideoWindowReplacesAndCloses(benchmark::State& state) {
    if (!clips().ready()) {
        state.SkipWithError("ffmpeg could not make the test videos");
        return;
    }
    StallMeter meter(10);
    for (auto _ : state) {
        TransferredVideo video;
        video.play(clips().small, PlaybackPosition{600, 600, true});
        if (!showing(video)) {
            state.SkipWithError("the position was never applied");
            break;
        }
        spin(300);
        // The measured span covers the replacement, 300 ms of playing, the close and 300 ms after
        // it.
        meter.start();
        video.play(clips().other, PlaybackPosition{1500, 600, true});
        if (!showing(video)) {
            state.SkipWithError("the second position was never applied");
            break;
        }
        spin(300);
        video.close(clips().other);
        spin(300);
        finish(state, meter);
    }
}
BENCHMARK(BM_VideoWindowReplacesAndCloses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The Shelf window shows an item that has just arrived: a video, standing still at its first
// frame, or for comparison a short text file (what any arrival costs the window).
void BM_ShelfPreviewShows(benchmark::State& state) {
    if (!clips().ready()) {
        state.SkipWithError("ffmpeg could not make the test videos");
        return;
    }
    const bool video = state.range(0) != 0;
    // Data and config homes point into this scratch folder before the Receiver is built, so its
    // storage and settings start empty on each run.
    QTemporaryDir home;
    const fs::path root = home.path().toStdString();
    for (const char* folder : {"data", "config", "staging"})
        fs::create_directories(root / folder);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

    zephlora::Receiver::Options options;
    options.startImmediately = false;
    zephlora::Receiver receiver(options);
    zephlora::ShelfWindow window(&receiver, zephlora::ShelfWindow::Style::window);
    // The window's first show and its settling happen before the meter starts, so they are not
    // counted.
    window.show();
    spin(500);
    StallMeter meter(10);
    // Gives each staged file a unique name ("item 0.mp4", "item 1.mp4", …), because copy_file
    // fails when the target already exists.
    int arrival = 0;
    for (auto _ : state) {
        const fs::path staged =
            root / "staging" / ("item " + std::to_string(arrival++) + (video ? ".mp4" : ".txt"));
        if (video) {
            fs::copy_file(clips().small.toStdString(), staged);
        } else {
            std::ofstream(staged) << "Shopping list\n- apples\n- bread\n";
        }
        zephlora::ReceivedFile file;
        file.url = staged;
        meter.start();
        // The meter starts before storage add and insertItem, so both count toward the stall.
        receiver.insertItem(receiver.storage().add(staged, file, std::chrono::system_clock::now()));
        // The item counts as shown once the preview element has a non-empty path. For text, a
        // previewText child must also exist. For video, the previewPlayer must be paused with its
        // mediaStatus at or past LoadedMedia in the enum's order.
        const bool shown = waitUntil([&] {
            QQuickItem* preview =
                findItem(window.window()->contentItem(), QStringLiteral("preview"));
            if (preview == nullptr || preview->property("path").toString().isEmpty())
                return false;
            if (!video)
                return findItem(preview, QStringLiteral("previewText")) != nullptr;
            QObject* player = preview->findChild<QObject*>(QStringLiteral("previewPlayer"));
            return player &&
                   player->property("playbackState").toInt() == QMediaPlayer::PausedState &&
                   player->property("mediaStatus").toInt() >= QMediaPlayer::LoadedMedia;
        });
        if (!shown) {
            state.SkipWithError("the preview never showed the item");
            break;
        }
        spin(500);
        finish(state, meter);
    }
    // The receiver is shut down while the window still exists; both are destroyed at the end of
    // the scope.
    receiver.shutdown();
}
BENCHMARK(BM_ShelfPreviewShows)
    ->ArgName("video")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

// Overwrite flag 0 keeps a QT_QPA_PLATFORM already set by the user, while ZEPHLORA_DNSSD is always
// forced to embedded. Both are set before QApplication is built.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("ZEPHLORA_DNSSD", "embedded", 1);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("zephlora"));
    QApplication::setApplicationName(QStringLiteral("zephlora-bench"));
    // Called once after the organization and application names are set, and before any ShelfWindow
    // is created.
    zephlora::ShelfWindow::prepareApplication();
    benchmark::Initialize(&argc, argv);
    // The benchmark library parses its flags after QApplication has taken its own. Any flag that
    // is still left over ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
