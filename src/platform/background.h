#pragma once

#include <QObject>
#include <QString>

#include <exception>

#include "platform/job_queue.h"

namespace zephlora {

// Runs `work` on the shared job queue and hands its result, or the exception it threw, to `done`
// on the main thread. `done` is skipped when `context` is gone by then.
template <typename Work, typename Done>
void runInBackground(QObject* context, Work work, Done done) {
    JobQueue::shared().run(context, std::move(work), std::move(done));
}

// The text a user sees for a failure carried in an exception_ptr.
inline QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

}  // namespace zephlora
