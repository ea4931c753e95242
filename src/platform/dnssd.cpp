/*
 * Builds the public discovery classes on a detail::Engine. Backend::shared() picks an engine and
 * caches it. Each browser or advertiser registers a Browse or Publication with it on construction
 * and removes it on destruction. Engine callbacks run on the poll thread, and their reports travel
 * through engine.post to the owner's thread. There a weak pointer plus the alive flag decide
 * whether a handler still runs. The browser folds poll-thread events into an InstanceSet and posts
 * the full list whenever it changes.
 */
#include "platform/dnssd.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/dnssd_engine.h"
#include "platform/dnssd_instance_set.h"

namespace zephlora::dnssd {

using detail::BrowseEvent;
using detail::Engine;

namespace {

// The static_cast holds because the factories here create only Engines; a null backend throws
// invalid_argument.
Engine& engineOf(const std::shared_ptr<Backend>& backend) {
    if (!backend) {
        throw std::invalid_argument("dnssd: no backend");
    }
    // Every backend is an Engine; Backend only hides it from callers.
    return static_cast<Engine&>(*backend);
}

// An unknown value is logged and then treated as unset. The daemon is tried without waiting, which
// yields null when it cannot connect, and the embedded stack is used after that.
std::shared_ptr<Engine> chooseEngine() {
    const char* forced = std::getenv("ZEPHLORA_DNSSD");
    std::string_view choice = forced != nullptr ? forced : "";
    if (choice == "daemon") {
        return detail::makeDaemonEngine({}, true);
    }
    if (choice == "embedded") {
        return detail::makeEmbeddedEngine({});
    }
    if (!choice.empty()) {
        qCWarning(lcDnssd,
                  "ZEPHLORA_DNSSD=%s is neither \"daemon\" nor \"embedded\"; choosing "
                  "by itself",
                  forced);
    }
    if (auto daemon = detail::makeDaemonEngine({}, false)) {
        return daemon;
    }
    return detail::makeEmbeddedEngine({});
}

}  // namespace

// Holding only a weak_ptr lets the engine stop once its last user lets go. The mutex keeps
// concurrent callers from each creating an engine. An engine that is broken for good is replaced
// rather than handed out.
std::shared_ptr<Backend> Backend::shared() {
    static std::mutex mutex;
    static std::weak_ptr<Engine> current;
    std::lock_guard guard(mutex);
    if (auto engine = current.lock(); engine && !engine->brokenForGood()) {
        return engine;
    }
    auto engine = chooseEngine();
    current = engine;
    return engine;
}

std::shared_ptr<Backend> Backend::create(BackendKind kind, BackendOptions options) {
    if (kind == BackendKind::daemon) {
        return detail::makeDaemonEngine(options, true);
    }
    return detail::makeEmbeddedEngine(options);
}

// State shared between a browser, its poll-thread callbacks and the reports posted to the
// owner's thread. `alive` is read and written on the owner's thread only; `set` only under the
// poll lock.
struct ServiceBrowser::Shared {
    ResultsHandler onResults;
    StateHandler onState;
    bool alive = true;
    detail::InstanceSet set;
};

ServiceBrowser::ServiceBrowser(std::string type, ResultsHandler onResults, StateHandler onState,
                               std::shared_ptr<Backend> backend)
    : backend_(std::move(backend)), shared_(std::make_shared<Shared>()) {
    shared_->onResults = std::move(onResults);
    shared_->onState = std::move(onState);
    Engine& engine = engineOf(backend_);
    std::weak_ptr<Shared> weak = shared_;
    auto postResults = [&engine, weak](std::vector<Instance> list) {
        engine.post([weak, list = std::move(list)] {
            if (auto s = weak.lock(); s && s->alive && s->onResults) {
                s->onResults(list);
            }
        });
    };

    Engine::Browse browse;
    browse.type = std::move(type);
    // Runs on the poll thread; it posts a full copy of the instances only when the set reports a
    // change.
    browse.event = [s = shared_, postResults](const BrowseEvent& event) {
        bool changed = false;
        switch (event.kind) {
            case BrowseEvent::Kind::added:
                changed = s->set.add(event.instance, event.interface, event.protocol);
                break;
            case BrowseEvent::Kind::removed:
                changed = s->set.remove(event.instance, event.interface, event.protocol);
                break;
            case BrowseEvent::Kind::reset:
                changed = s->set.clear();
                break;
        }
        if (changed) {
            postResults(s->set.instances());
        }
    };
    // A state other than ready empties the set first, so subscribers see the empty list before the
    // state report.
    browse.report = [s = shared_, postResults, &engine, weak](const BrowserState& state) {
        if (state.kind != BrowserState::Kind::ready && s->set.clear()) {
            postResults({});
        }
        engine.post([weak, state] {
            if (auto shared = weak.lock(); shared && shared->alive && shared->onState) {
                shared->onState(state);
            }
        });
    };
    id_ = engine.addBrowse(std::move(browse));
}

// alive is cleared before removal so that reports already posted but not yet run are dropped. The
// poll-side lambdas hold shared_ strongly, so weak.lock() alone could still succeed.
ServiceBrowser::~ServiceBrowser() {
    shared_->alive = false;
    engineOf(backend_).removeBrowse(id_);
}

struct ServiceAdvertiser::Shared {
    StateHandler onState;
    bool alive = true;  // owner's thread only
};

ServiceAdvertiser::ServiceAdvertiser(std::string type, std::string name, std::uint16_t port,
                                     StateHandler onState, std::shared_ptr<Backend> backend)
    : backend_(std::move(backend)), shared_(std::make_shared<Shared>(Shared{std::move(onState)})) {
    Engine& engine = engineOf(backend_);
    std::weak_ptr<Shared> weak = shared_;
    Engine::Publication publication;
    publication.type = std::move(type);
    publication.name = std::move(name);
    publication.port = port;
    publication.report = [&engine, weak](const AdvertiserState& state) {
        engine.post([weak, state] {
            if (auto s = weak.lock(); s && s->alive && s->onState) {
                s->onState(state);
            }
        });
    };
    id_ = engine.addPublication(std::move(publication));
}

// Same order as the browser: reports already queued for this advertiser see alive false and skip
// onState.
ServiceAdvertiser::~ServiceAdvertiser() {
    shared_->alive = false;
    engineOf(backend_).removePublication(id_);
}

Endpoint resolve(const Instance& instance, std::chrono::milliseconds timeout,
                 std::shared_ptr<Backend> backend) {
    return engineOf(backend).resolve(instance, timeout);
}

}  // namespace zephlora::dnssd
