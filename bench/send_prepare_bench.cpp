// How long the main thread stands still while the send controller prepares an item: a 1 GiB file
// (snapshot copy) and a 4K video (snapshot, poster, card and the player's source; the player
// itself is made with the window, measured apart). A 5 ms timer ticks on the main thread
// throughout; the reported time of each case is the longest gap between two ticks (manual time).
// The goal is below 50 ms. Runs offscreen unless QT_QPA_PLATFORM says otherwise.
// Run: zephlora_send_prepare_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "receiver/ui/video_thumbnail.h"
#include "sender/mac_sender.h"
#include "sender/ui/card_artwork_maker.h"
#include "sender/ui/send_video.h"
#include "stall_meter.h"

namespace {

namespace fs = std::filesystem;
using zephlora::MacSender;

const fs::path& folder() {
    static const fs::path path = [] {
        fs::path made = fs::temp_directory_path() / "zephlora-send-prepare-bench";
        fs::create_directories(made);
        // Written once and kept: real blocks, so that the snapshot copy really reads them.
        const fs::path big = made / "big.bin";
        if (!fs::exists(big) || fs::file_size(big) != (1ull << 30)) {
            std::ofstream out(big, std::ios::binary | std::ios::trunc);
            std::string block(1 << 20, '\0');
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(i * 131 + 7);
            for (int i = 0; i < 1024; ++i)
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        const fs::path video = made / "uhd.mp4";
        if (!fs::exists(video)) {
            const std::string command =
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                "testsrc2=duration=4:size=3840x2160:rate=30 -pix_fmt yuv420p '" +
                video.string() + "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0)
                fs::remove(video);
        }
        return made;
    }();
    return path;
}

void BM_PrepareItem(benchmark::State& state, const char* name) {
    const fs::path item = folder() / name;
    if (!fs::exists(item)) {
        state.SkipWithError("the test item could not be made (ffmpeg missing?)");
        return;
    }
    for (auto _ : state) {
        MacSender sender(MacSender::Destination::Duo);
        // What the application gives every controller on a display.
        sender.setCardMaker(
            std::make_shared<zephlora::CardArtworkMaker>(zephlora::VideoThumbnail::forSending()));
        sender.setPlayer(new zephlora::SendVideo);
        // As the window does when it is first shown, before anything can be dropped on it.
        sender.readyPlayer();
        bool done = false;
        bool success = false;
        QObject::connect(&sender, &MacSender::prepareFinished, [&](bool ok) {
            done = true;
            success = ok;
        });
        StallMeter meter(5);
        meter.start();
        sender.prepareFile(item);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // The player starts loading the video once the item is published.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double longest = meter.stop();
        if (!success) {
            state.SkipWithError(sender.message().toStdString().c_str());
            return;
        }
        state.SetIterationTime(longest);
    }
}

// The one-off price of the player, paid when the window is first shown: the first of a process
// includes loading the media backend.
void BM_ReadyPlayer(benchmark::State& state) {
    for (auto _ : state) {
        MacSender sender(MacSender::Destination::Duo);
        sender.setPlayer(new zephlora::SendVideo);
        QElapsedTimer clock;
        clock.start();
        sender.readyPlayer();
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
}

BENCHMARK(BM_ReadyPlayer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PrepareItem, file_1GiB, "big.bin")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_PrepareItem, video_4K, "uhd.mp4")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
