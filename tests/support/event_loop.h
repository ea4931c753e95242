#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace zephlora::test_support {

// Runs the event loop until `done` holds or `milliseconds` pass; returns whether it holds.
template <typename Predicate>
bool waitUntil(Predicate done, int milliseconds = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Runs the event loop for `milliseconds`.
inline void spin(int milliseconds) {
    waitUntil([] { return false; }, milliseconds);
}

}  // namespace zephlora::test_support
