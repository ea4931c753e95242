// Sustained frame rate of a video card in the live preview on loopback: a sender renews the
// card's picture on the drag's refresh interval (a moving, textured picture drawn into the card
// and JPEG-encoded as a playing video's card is) and streams pose and picture through the
// preview link; the receiver hands every event to the live drag panel on its main thread, which
// decodes and draws it on its overlay. Reports pictures arriving and drawn per second, and the
// CPU time per picture on each side. Listens on loopback: run it inside a network namespace of
// its own,
//   unshare -rn sh -c 'ip link set lo up; zephlora_video_card_fps_bench [SECONDS]'
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "handoff/ui/live_drag_panel.h"
#include "handoff/ui/outbound_drag.h"
#include "handoff/ui/overlay_window.h"
#include "platform/main_thread.h"
#include "protocol/incoming_transfer.h"
#include "protocol/preview_link.h"
#include "sender/ui/card_artwork.h"
#include "thread_cpu.h"

using namespace zephlora;
using Clock = std::chrono::steady_clock;

namespace {

// A video-like picture of the size a playing video's card is drawn from: a drifting gradient
// with fine texture, different in every frame so that no two JPEGs are alike.
QImage videoPicture(int frame) {
    QImage picture(480, 270, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const int r = (x + 3 * frame) & 0xFF;
            const int g = (y + 5 * frame) & 0xFF;
            const int b = ((x * y + 7 * frame) ^ (x << 2)) & 0xFF;
            line[x] = qRgb(r, g, b);
        }
    }
    return picture;
}

// Seconds between the first and the last time stamp, and how many intervals that spans.
double perSecond(const std::vector<Clock::time_point>& times) {
    if (times.size() < 2)
        return 0;
    const double span = std::chrono::duration<double>(times.back() - times.front()).count();
    return span > 0 ? static_cast<double>(times.size() - 1) / span : 0;
}

// The longest gap between two time stamps, in milliseconds.
double longestGap(const std::vector<Clock::time_point>& times) {
    double longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        longest = std::max(
            longest, std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    return longest;
}

// Counts the overlay's repaints that show a picture not drawn before.
class DrawCounter : public QObject {
public:
    explicit DrawCounter(const LiveDragPanel& panel) : panel_(panel) {}
    std::vector<Clock::time_point> drawnAt;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A raster window paints on an update request, and on its first exposure.
        const bool paints =
            event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose;
        if (paints && qobject_cast<OverlayWindow*>(watched) && panel_.image()) {
            const qint64 key = panel_.image()->image.cacheKey();
            if (key != lastKey_) {
                lastKey_ = key;
                drawnAt.push_back(Clock::now());
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const LiveDragPanel& panel_;
    qint64 lastKey_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const auto interval = OutboundDrag::kFrameRefresh;
    const int frames =
        std::max(2, static_cast<int>(seconds * 1000 / static_cast<double>(interval.count())));
    const crypto::Bytes secret(32, 7);
    tcp::Listener listener(0);

    LiveDragPanel panel;
    DrawCounter counter(panel);
    app.installEventFilter(&counter);
    const CardArtwork::Palette palette = CardArtwork::Palette::from(QGuiApplication::palette());

    std::vector<Clock::time_point> arrivedAt;  // main thread only
    double receiverMainCpu = 0;
    double receiverHandleCpu = 0;  // decoding and placing the pictures, without drawing
    double receiverNetCpu = 0;
    double senderEncodeCpu = 0;
    double senderLinkCpu = 0;
    std::atomic<std::size_t> jpegBytes{0};
    const double mainCpuStart = threadCpuSeconds();

    std::thread receiving([&] {
        auto connection = listener.accept();
        Transfer::IncomingOptions options;
        // As the Receiver does: every event is handled on the main thread.
        options.previewConsumer = [&](const DragPreviewEvent& event) {
            postToMainThread([&, event] {
                // The first picture comes with the preview start, the others with the moves.
                const bool picture =
                    (event.kind == DragPreviewEvent::Kind::begin && event.artwork) ||
                    (event.kind == DragPreviewEvent::Kind::move && event.jpeg);
                if (picture)
                    arrivedAt.push_back(Clock::now());
                const double cpu = threadCpuSeconds();
                panel.handle(event);
                if (picture)
                    receiverHandleCpu += threadCpuSeconds() - cpu;
                if (event.kind == DragPreviewEvent::Kind::end) {
                    receiverMainCpu = threadCpuSeconds() - mainCpuStart;
                    QCoreApplication::quit();
                }
            });
        };
        const double cpu = threadCpuSeconds();
        Transfer::receiveTransfer(
            connection, secret, std::filesystem::temp_directory_path(),
            [](const std::filesystem::path& staged, const ReceivedFile&) { return staged; },
            options);
        receiverNetCpu = threadCpuSeconds() - cpu;
    });

    Transfer::PreviewFrameQueue queue;
    std::thread sending([&] {
        CardArtwork::Content content{"clip.mp4", "12 MB", {}, true, CardArtwork::Symbol::film};
        const auto card = [&](int frame) {
            content.thumbnail = videoPicture(frame);
            auto encoded = CardArtwork::encode(
                [&](int scale) { return CardArtwork::render(content, palette, scale); });
            if (!encoded) {
                std::fprintf(stderr, "a card did not encode\n");
                std::abort();
            }
            return std::vector<std::uint8_t>(encoded->jpeg.begin(), encoded->jpeg.end());
        };
        // The link replaces this picture with the first frame's and sends it with the start.
        const DragArtwork artwork{{static_cast<double>(CardArtwork::kSize.width()),
                                   static_cast<double>(CardArtwork::kSize.height())},
                                  card(0),
                                  std::nullopt};
        std::thread transmit([&] {
            const double cpu = threadCpuSeconds();
            Transfer::runPreview(artwork, Uuid::random(), queue, {"127.0.0.1", listener.port()},
                                 secret, nullptr, {});
            senderLinkCpu = threadCpuSeconds() - cpu;
        });
        const double encodeStart = threadCpuSeconds();
        auto due = Clock::now();
        for (int i = 1; i <= frames; ++i) {
            due += interval;
            std::this_thread::sleep_until(due);
            auto jpeg = card(i);
            jpegBytes += jpeg.size();
            const double anchor = 0.3 + 0.4 * static_cast<double>(i) / frames;
            queue.put({DragPose{SendEdge::right, 0.5, anchor}, std::move(jpeg), std::nullopt});
        }
        senderEncodeCpu = threadCpuSeconds() - encodeStart;
        // The card is held for one more interval, so that the end does not take the last
        // picture off the screen before it could be drawn.
        std::this_thread::sleep_until(due + interval);
        queue.finish();
        transmit.join();
    });

    QGuiApplication::exec();
    sending.join();
    receiving.join();

    const double arrived = static_cast<double>(arrivedAt.size());
    const double drawn = static_cast<double>(counter.drawnAt.size());
    const double arrivedFps = perSecond(arrivedAt);
    const double drawnFps = perSecond(counter.drawnAt);
    std::printf("pictures sent       %d every %lld ms, %.0f KiB JPEG on average\n", frames,
                static_cast<long long>(interval.count()),
                static_cast<double>(jpegBytes) / frames / 1024);
    std::printf("pictures arrived    %.0f  (%.2f per second)\n", arrived, arrivedFps);
    std::printf("pictures drawn      %.0f  (%.2f per second, longest gap %.0f ms)\n", drawn,
                drawnFps, longestGap(counter.drawnAt));
    std::printf("sender CPU          %.2f ms per picture (draw + encode %.2f, link %.2f)\n",
                (senderEncodeCpu + senderLinkCpu) / frames * 1e3, senderEncodeCpu / frames * 1e3,
                senderLinkCpu / frames * 1e3);
    if (arrived > 0)
        std::printf(
            "receiver CPU        %.2f ms per picture (main thread %.2f of which decode %.2f,"
            " link %.2f)\n",
            (receiverMainCpu + receiverNetCpu) / arrived * 1e3, receiverMainCpu / arrived * 1e3,
            receiverHandleCpu / arrived * 1e3, receiverNetCpu / arrived * 1e3);
    const bool met = drawnFps >= 12.0;
    std::printf("goal >= 12 drawn per second  %s\n", met ? "met" : "MISSED");
    return 0;
}
