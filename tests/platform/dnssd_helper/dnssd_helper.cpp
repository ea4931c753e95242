// A second discovery process for the tests (and for trying things by hand, inside a network
// namespace with only loopback):
//   zephlora_dnssd_helper [--daemon] advertise TYPE NAME PORT   until SIGTERM or SIGINT
//   zephlora_dnssd_helper [--daemon] browse TYPE SECONDS         prints every result set
// The embedded stack runs on IPv4 only unless --daemon picks the system daemon.
// Prints one line per state or result set.

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dnssd.h"

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) {
    stopRequested = true;
}

const char* kindText(zephlora::dnssd::AdvertiserState::Kind kind) {
    using Kind = zephlora::dnssd::AdvertiserState::Kind;
    switch (kind) {
        case Kind::registering:
            return "registering";
        case Kind::registered:
            return "registered";
        case Kind::waiting:
            return "waiting";
        case Kind::collision:
            return "collision";
        case Kind::failed:
            return "failed";
    }
    return "?";
}

int usage() {
    std::fprintf(stderr,
                 "usage: zephlora_dnssd_helper [--daemon] advertise TYPE NAME PORT\n"
                 "       zephlora_dnssd_helper [--daemon] browse TYPE SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zephlora::dnssd;
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    BackendKind kind = BackendKind::embedded;
    if (!args.empty() && args.front() == "--daemon") {
        kind = BackendKind::daemon;
        args.erase(args.begin());
    }
    if (args.size() != 4 && args.size() != 3) {
        return usage();
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    auto backend = Backend::create(kind, {.poster = {}, .ipv6 = false});
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, [&] {
        if (stopRequested) {
            app.quit();
        }
    });
    stopPoll.start(20);

    if (args[0] == "advertise" && args.size() == 4) {
        ServiceAdvertiser advertiser(
            args[1], args[2], static_cast<std::uint16_t>(std::stoi(args[3])),
            [](const AdvertiserState& state) {
                std::printf("%s %s\n", kindText(state.kind), state.message.c_str());
            },
            backend);
        return app.exec();
    }
    if (args[0] == "browse" && args.size() == 3) {
        ServiceBrowser browser(
            args[1],
            [](const std::vector<Instance>& list) {
                std::string line = "results:";
                for (const auto& instance : list) {
                    line += " " + instance.name;
                }
                std::printf("%s\n", line.c_str());
            },
            [](const BrowserState& state) {
                std::printf("state %d %s\n", static_cast<int>(state.kind), state.message.c_str());
            },
            backend);
        QTimer::singleShot(std::stoi(args[2]) * 1000, &app, &QCoreApplication::quit);
        return app.exec();
    }
    return usage();
}
