// Pose-to-receiver-event latency of the live preview on loopback: a sender puts one pose at a
// time into the preview's frame queue, and the time is taken when the receiving side's event for
// that pose is handled on its main thread (the hop the live drag panel sees). Also the CPU time
// per frame on each side. Listens on loopback: run it inside a network namespace of its own,
//   unshare -rn sh -c 'ip link set lo up; zephlora_preview_latency_bench [POSES]'
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "platform/main_thread.h"
#include "protocol/incoming_transfer.h"
#include "protocol/preview_link.h"
#include "thread_cpu.h"

using namespace zephlora;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int poses = argc > 1 ? std::atoi(argv[1]) : 10000;
    const crypto::Bytes secret(32, 7);
    tcp::Listener listener(0);

    std::mutex mutex;
    std::condition_variable handled;
    int lastHandled = -1;
    std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(poses));
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(poses));
    double receiverCpu = 0;
    double senderCpu = 0;

    std::thread receiving([&] {
        auto connection = listener.accept();
        Transfer::IncomingOptions options;
        // As the Receiver does: every event is handled on the main thread.
        options.previewConsumer = [&](const DragPreviewEvent& event) {
            if (event.kind == DragPreviewEvent::Kind::begin) {
                std::lock_guard lock(mutex);
                lastHandled = 0;
                handled.notify_all();
                return;
            }
            if (event.kind != DragPreviewEvent::Kind::move || !event.pose)
                return;
            const int index = static_cast<int>(std::lround(event.pose->anchor * poses));
            postToMainThread([&, index] {
                const auto now = Clock::now();
                std::lock_guard lock(mutex);
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(now - sentAt[index]).count());
                lastHandled = index;
                handled.notify_all();
            });
        };
        const double cpu = threadCpuSeconds();
        Transfer::receiveTransfer(
            connection, secret, std::filesystem::temp_directory_path(),
            [](const std::filesystem::path& staged, const ReceivedFile&) { return staged; },
            options);
        receiverCpu = threadCpuSeconds() - cpu;
    });

    Transfer::PreviewFrameQueue queue;
    std::thread sending([&] {
        const DragArtwork artwork{{428, 300}, std::vector<std::uint8_t>(20000, 0xD8), std::nullopt};
        std::thread transmit([&] {
            const double cpu = threadCpuSeconds();
            Transfer::runPreview(artwork, Uuid::random(), queue, {"127.0.0.1", listener.port()},
                                 secret, nullptr, {});
            senderCpu = threadCpuSeconds() - cpu;
        });
        // The first frame becomes the preview start; the measured ones follow it.
        queue.put({DragPose{SendEdge::right, 0.5, 0}, std::nullopt, std::nullopt});
        {
            std::unique_lock lock(mutex);
            handled.wait(lock, [&] { return lastHandled == 0; });
        }
        for (int i = 1; i < poses; ++i) {
            {
                std::lock_guard lock(mutex);
                sentAt[static_cast<std::size_t>(i)] = Clock::now();
            }
            queue.put({DragPose{SendEdge::right, 0.5, static_cast<double>(i) / poses}, std::nullopt,
                       std::nullopt});
            std::unique_lock lock(mutex);
            handled.wait(lock, [&] { return lastHandled == i; });
        }
        queue.finish();
        transmit.join();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });

    QCoreApplication::exec();
    sending.join();
    receiving.join();

    std::printf("poses            %zu (after the preview start)\n", latencies.size());
    std::printf("latency p50      %.3f ms\n", percentile(latencies, 0.50));
    std::printf("latency p99      %.3f ms\n", percentile(latencies, 0.99));
    std::printf("latency max      %.3f ms\n", percentile(latencies, 1.0));
    std::printf("sender CPU       %.1f us per frame\n", senderCpu / latencies.size() * 1e6);
    std::printf("receiver CPU     %.1f us per frame (network thread)\n",
                receiverCpu / latencies.size() * 1e6);
    const bool met = percentile(latencies, 0.99) < 5.0;
    std::printf("goal p99 < 5 ms  %s\n", met ? "met" : "MISSED");
    return 0;
}
