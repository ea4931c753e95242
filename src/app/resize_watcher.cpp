/*
 * Carries SIGWINCH into the Qt event loop through a socket pair. The handler only writes one byte
 * to one end, and a QSocketNotifier on the other end wakes the main thread, which drains the bytes
 * and emits resized once. The pair is made once per process and reused by any later watcher, and
 * the destructor restores the default action.
 */
#include "app/resize_watcher.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace zephlora {

namespace {

int pipeEnds[2] = {-1, -1};

void onResize(int) {
    const unsigned char byte = 1;
    [[maybe_unused]] auto ignored = ::write(pipeEnds[1], &byte, 1);
}

}  // namespace

ResizeWatcher::ResizeWatcher(QObject* parent) : QObject(parent) {
    if (pipeEnds[0] < 0)
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds);
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        bool any = false;
        while (::read(pipeEnds[0], &byte, 1) == 1)
            any = true;
        if (any)
            emit resized();  // several resizes in a row are drawn once
    });
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, nullptr);
}

ResizeWatcher::~ResizeWatcher() {
    ::signal(SIGWINCH, SIG_DFL);
}

}  // namespace zephlora
