#pragma once

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "platform/main_thread.h"

namespace zephlora::job_delivery {

// `work` is given the job's stop token when it takes one.
template <typename Work>
decltype(auto) call(Work& work, std::stop_token stop) {
    if constexpr (std::is_invocable_v<Work&, std::stop_token>)
        return work(std::move(stop));
    else
        return work();
}

template <typename Work>
using ResultOf = decltype(call(std::declval<Work&>(), std::stop_token()));

// What becomes of a result whose `done` is skipped because its context is gone.
struct Drop {
    template <typename Result>
    void operator()(Result&&) const {}
};

// Runs `work` on the calling (worker) thread and posts its result, or the exception it threw, to
// `done` on the main thread: done(error) for work that returns nothing, done(error, result)
// otherwise, with exactly one of the two set. When `context` is gone by then, a result goes to
// `orphaned` instead, so that whatever it holds can be cleaned up.
template <typename Work, typename Done, typename Orphaned = Drop>
void deliver(QPointer<QObject> context, Work& work, Done done, std::stop_token stop,
             Orphaned orphaned = {}) {
    using Result = ResultOf<Work>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<Result>) {
        try {
            call(work, std::move(stop));
        } catch (...) {
            error = std::current_exception();
        }
        postToMainThread([context, error, done = std::move(done)]() mutable {
            if (context)
                done(error);
        });
    } else {
        std::optional<Result> result;
        try {
            result.emplace(call(work, std::move(stop)));
        } catch (...) {
            error = std::current_exception();
        }
        postToMainThread([context, error, result = std::move(result), done = std::move(done),
                          orphaned = std::move(orphaned)]() mutable {
            if (context)
                done(error, std::move(result));
            else if (result)
                orphaned(std::move(*result));
        });
    }
}

}  // namespace zephlora::job_delivery
