#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "platform/main_thread.h"
#include "platform/thread_sanitizer.h"

namespace zephlora {

// Runs `work` on a pool thread and hands its result, or the exception it threw, to `done` on the
// main thread. `done` is skipped when `context` is gone by then.
template <typename Work, typename Done>
void runInBackground(QObject* context, Work work, Done done) {
    using Result = std::invoke_result_t<Work>;
    QPointer<QObject> guard(context);
    static const char handOver = 0;
    std::function<void()> job = [guard, work = std::move(work), done = std::move(done)]() mutable {
        thread_sanitizer::acquire(&handOver);
        std::exception_ptr error;
        if constexpr (std::is_void_v<Result>) {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            postToMainThread([guard, error, done = std::move(done)]() mutable {
                if (guard)
                    done(error);
            });
        } else {
            std::optional<Result> result;
            try {
                result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            postToMainThread(
                [guard, error, result = std::move(result), done = std::move(done)]() mutable {
                    if (guard)
                        done(error, std::move(result));
                });
        }
    };
    thread_sanitizer::release(&handOver);
    QThreadPool::globalInstance()->start(std::move(job));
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
