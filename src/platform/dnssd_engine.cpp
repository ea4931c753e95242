/*
 * Keeps publications and browses under ids and turns the backend's phase (down, hostPending, up)
 * plus an optional network note into each item's reported state, opening and closing backend
 * handles through virtual hooks. State shared with backend callbacks belongs to the Avahi threaded
 * poll: public methods take PollLock, and callbacks already run on the poll thread. resolve()
 * blocks its caller on a mutex and condition variable while poll-thread callbacks fill one
 * ResolveSlot per address family. The derived destructor must call shutdown() before freeing its
 * objects; shutdown stops the poll thread, and only then does ~Engine free the poll.
 */
#include "platform/dnssd_engine.h"

#include <dlfcn.h>
#include <net/if.h>

#include <avahi-common/address.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/main_thread.h"

// The default threshold is warning, so info and debug messages show only when enabled.
Q_LOGGING_CATEGORY(lcDnssd, "zephlora.dnssd", QtWarningMsg)

namespace zephlora::dnssd::detail {

namespace {

// How long an IPv6 answer waits for an IPv4 one before it is taken.
constexpr auto kIpv4Grace = std::chrono::milliseconds(700);

// RAII for the poll lock, taken from a thread other than the poll thread.
class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

// Wraps a name in typographic quotes for messages.
std::string quoted(const std::string& name) {
    return "\u201c" + name + "\u201d";
}

}  // namespace

// Lives on resolve()'s stack, one per address family. mutex and changed point at resolve()'s
// locals. resolver changes only under the poll lock; done, found, foundAt and failure change only
// under *mutex.
struct Engine::ResolveSlot {
    std::mutex* mutex = nullptr;
    std::condition_variable* changed = nullptr;
    void* resolver = nullptr;
    bool done = false;
    std::optional<Endpoint> found;
    // Time of the first answer; it starts the IPv4 grace period.
    std::chrono::steady_clock::time_point foundAt;
    std::string failure;
};

// A null poster falls back to posting work to the main thread. The poll is created here but
// started by the backend.
Engine::Engine(Poster poster) : poster_(std::move(poster)) {
    if (!poster_) {
        poster_ = [](std::function<void()> work) { postToMainThread(std::move(work)); };
    }
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) {
        throw std::bad_alloc();
    }
}

Engine::~Engine() {
    // The backend's destructor has stopped the thread through shutdown().
    avahi_threaded_poll_free(poll_);
}

void Engine::post(std::function<void()> work) const {
    poster_(std::move(work));
}

std::uint64_t Engine::addPublication(Publication publication) {
    PollLock lock(poll_);
    // One counter serves publications and browses, so their ids never collide.
    std::uint64_t id = nextId_++;
    publication.engine = this;
    // The stored copy's address is what the backend gets as callback data, and engine is set
    // before it is stored.
    auto& stored = publications_.emplace(id, std::move(publication)).first->second;
    // refresh() reports the first state at once, and opens the publication if the phase is up.
    refresh(stored);
    return id;
}

void Engine::removePublication(std::uint64_t id) {
    PollLock lock(poll_);
    auto it = publications_.find(id);
    if (it == publications_.end()) {
        return;
    }
    // After shutdown() the backend is not called again; the entry is only erased.
    if (it->second.handle != nullptr && !stopped_) {
        closePublication(it->second);
    }
    publications_.erase(it);
}

std::uint64_t Engine::addBrowse(Browse browse) {
    PollLock lock(poll_);
    std::uint64_t id = nextId_++;
    browse.engine = this;
    auto& stored = browses_.emplace(id, std::move(browse)).first->second;
    refresh(stored);
    return id;
}

void Engine::removeBrowse(std::uint64_t id) {
    PollLock lock(poll_);
    auto it = browses_.find(id);
    if (it == browses_.end()) {
        return;
    }
    if (it->second.handle != nullptr && !stopped_) {
        closeBrowse(it->second);
    }
    browses_.erase(it);
}

bool Engine::brokenForGood() const {
    PollLock lock(poll_);
    // True only after a failed library load, failed server creation or server failure. A down
    // phase whose kind is not failed is not permanent.
    return phase_ == Phase::down && downKind_ == BrowserState::Kind::failed;
}

// Runs on the poll thread, or in the backend constructor before the thread starts. kind and why
// matter only for down.
void Engine::setPhase(Phase phase, BrowserState::Kind kind, std::string why) {
    phase_ = phase;
    downKind_ = kind;
    downWhy_ = std::move(why);
    if (phase_ == Phase::down) {
        // The backend is about to free its client or server: resolvers go first.
        for (ResolveSlot* slot : resolves_) {
            if (slot->resolver != nullptr) {
                freeResolver(slot->resolver);
                std::lock_guard guard(*slot->mutex);
                slot->resolver = nullptr;
                slot->done = true;
                slot->failure = downWhy_;
                slot->changed->notify_all();
            }
        }
    }
    // Down closes every handle and up reopens what may open. Each item reports only if its state
    // changed.
    for (auto& [id, publication] : publications_) {
        refresh(publication);
    }
    for (auto& [id, browse] : browses_) {
        refresh(browse);
    }
}

void Engine::setNetworkNote(std::optional<std::string> note) {
    // An equal note, including two nullopts, changes nothing, so the periodic check stays silent.
    if (note == networkNote_) {
        return;
    }
    networkNote_ = std::move(note);
    for (auto& [id, publication] : publications_) {
        refresh(publication);
    }
    for (auto& [id, browse] : browses_) {
        refresh(browse);
    }
}

void Engine::groupChanged(Publication& publication, AdvertiserState state) {
    publication.group = std::move(state);
    refresh(publication);
}

void Engine::browseFailed(Browse& browse, std::string why) {
    browse.failure = std::move(why);
    // The reset event tells the listener to drop every instance seen so far. failure stays set, so
    // the browse is not reopened.
    browse.event({BrowseEvent::Kind::reset, {}, -1, -1});
    refresh(browse);
}

// First reconciles the handle with the phase, then works out the state to report and calls report
// only when it differs from the last one.
void Engine::refresh(Publication& publication) {
    using Kind = AdvertiserState::Kind;
    if (phase_ != Phase::up) {
        if (publication.handle != nullptr) {
            closePublication(publication);
        }
        // A new host name or a restarted daemon gives a collided name another chance.
        publication.group = {};
    } else if (publication.handle == nullptr && publication.group.kind == Kind::registering) {
        openPublication(publication);
    }

    AdvertiserState state;
    switch (phase_) {
        case Phase::down:
            // Down maps to failed when permanent, otherwise to waiting, with downWhy_ as the text.
            // hostPending shows registering whatever the group says.
            state = {downKind_ == BrowserState::Kind::failed ? Kind::failed : Kind::waiting,
                     downWhy_};
            break;
        case Phase::hostPending:
            state = {Kind::registering, {}};
            break;
        case Phase::up:
            state = publication.group;
            // A registered service is shown as waiting while the network note is set.
            if (state.kind == Kind::registered && networkNote_) {
                state = {Kind::waiting, *networkNote_};
            }
            break;
    }
    if (publication.reported != state) {
        publication.reported = state;
        publication.report(state);
    }
}

void Engine::refresh(Browse& browse) {
    // Only down closes a browser, and it sends a reset so stale instances are dropped. hostPending
    // leaves browsing running.
    if (phase_ == Phase::down && browse.handle != nullptr) {
        closeBrowse(browse);
        browse.event({BrowseEvent::Kind::reset, {}, -1, -1});
    } else if (phase_ != Phase::down && !browse.failure && browse.handle == nullptr) {
        openBrowse(browse);
        // A failed open has already reported through browseFailed()'s own refresh().
        if (browse.failure) {
            return;  // browseFailed() has reported it
        }
    }

    // With no failure, no down phase and no note, the default-constructed state is reported.
    BrowserState state;
    if (browse.failure) {
        state = {BrowserState::Kind::failed, *browse.failure};
    } else if (phase_ == Phase::down) {
        state = {downKind_, downWhy_};
    } else if (networkNote_) {
        state = {BrowserState::Kind::waiting, *networkNote_};
    }
    if (browse.reported != state) {
        browse.reported = state;
        browse.report(state);
    }
}

// Runs on the poll thread. fe80::/10 is detected as first byte 0xfe with the top two bits of the
// second byte 10. Such a link-local address gets "%" and the interface name appended, since it
// means nothing without a scope.
void Engine::resolverFound(ResolveSlot* slot, int interface, const AvahiAddress* address,
                           std::uint16_t port) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    std::string host = text;
    if (address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xfe &&
        (address->data.ipv6.address[1] & 0xc0) == 0x80) {
        char name[IF_NAMESIZE] = {};
        if (interface >= 0 && if_indextoname(static_cast<unsigned>(interface), name) != nullptr) {
            host += "%";
            host += name;
        }
    }
    std::lock_guard guard(*slot->mutex);
    // foundAt keeps the first answer's time, so later answers do not extend the IPv4 grace period.
    if (!slot->found) {
        slot->foundAt = std::chrono::steady_clock::now();
    }
    slot->found = Endpoint{std::move(host), port};
    slot->done = true;
    slot->changed->notify_all();
}

// Can run inside startResolver() under the poll lock. resolve() does not hold *mutex then, so this
// lock is free.
void Engine::resolverFailed(ResolveSlot* slot, const std::string& why) {
    std::lock_guard guard(*slot->mutex);
    slot->done = true;
    slot->failure = why;
    slot->changed->notify_all();
}

// Starts the resolvers under the poll lock, waits on its own mutex, then frees them under the poll
// lock. resolves_ lets setPhase() fail these stack slots if the server goes down meanwhile.
Endpoint Engine::resolve(const Instance& instance, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::mutex mutex;
    std::condition_variable changed;
    ResolveSlot v4;
    ResolveSlot v6;
    for (ResolveSlot* slot : {&v4, &v6}) {
        slot->mutex = &mutex;
        slot->changed = &changed;
    }
    {
        PollLock lock(poll_);
        // When down, it fails at once with the reason, as network_unreachable, and starts nothing.
        if (phase_ == Phase::down) {
            throw std::system_error(std::make_error_code(std::errc::network_unreachable),
                                    "Could not look up " + quoted(instance.name) + ". " + downWhy_);
        }
        resolves_.push_back(&v4);
        resolves_.push_back(&v6);
        v4.resolver = startResolver(instance, AVAHI_PROTO_INET, &v4);
        if (resolvesIpv6()) {
            v6.resolver = startResolver(instance, AVAHI_PROTO_INET6, &v6);
        } else {
            // Without IPv6 this slot counts as done, so the wait ends on the IPv4 result alone.
            v6.done = true;
        }
    }

    {
        std::unique_lock lock(mutex);
        for (;;) {
            // An IPv4 answer ends the wait at once. Otherwise the wait ends when both slots are
            // done, at the deadline, or when the IPv6 grace ends.
            if (v4.found || (v4.done && v6.done)) {
                break;
            }
            auto limit = deadline;
            if (v6.found) {
                limit = std::min(limit, v6.foundAt + kIpv4Grace);
            }
            if (std::chrono::steady_clock::now() >= limit) {
                break;
            }
            // Spurious wakeups are harmless: the loop checks the conditions again.
            changed.wait_until(lock, limit);
        }
    }

    {
        // Freeing under the poll lock guarantees no callback uses the slots afterwards. Erasing
        // them from resolves_ keeps setPhase() from touching them once they go out of scope.
        PollLock lock(poll_);
        for (ResolveSlot* slot : {&v4, &v6}) {
            if (slot->resolver != nullptr) {
                freeResolver(slot->resolver);
                slot->resolver = nullptr;
            }
            std::erase(resolves_, slot);
        }
    }

    // No callback can run any more: the slots are ours alone.
    if (v4.found) {
        return *v4.found;
    }
    if (v6.found) {
        return *v6.found;
    }
    // The IPv4 reason wins. Both can be empty when the deadline simply passed.
    std::string detail = !v4.failure.empty() ? v4.failure : v6.failure;
    std::string text =
        "Could not find the address of " + quoted(instance.name) + " on the local network";
    if (!detail.empty()) {
        text += " (" + detail + ")";
    }
    // timed_out is thrown both when time ran out and when every resolver failed.
    throw std::system_error(std::make_error_code(std::errc::timed_out), text);
}

void* openAvahiLibrary(const char* soname, std::string& error) {
    // RTLD_NOW binds every symbol at load time; RTLD_LOCAL keeps the library's symbols out of the
    // global namespace.
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : std::string(soname) + " could not be loaded";
    }
    return library;
}

void* avahiSymbol(void* library, const char* name, std::string& error) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        error = std::string(name) + " is missing from the installed Avahi library";
    }
    return symbol;
}

// Closes every handle under the lock. Publications then need a short flush before the poll thread
// stops; browses do not. It must run before the backend frees its server or client.
void Engine::shutdown() {
    bool published = false;
    {
        PollLock lock(poll_);
        for (auto& [id, publication] : publications_) {
            if (publication.handle != nullptr) {
                closePublication(publication);
                published = true;
            }
        }
        for (auto& [id, browse] : browses_) {
            if (browse.handle != nullptr) {
                closeBrowse(browse);
            }
        }
    }
    if (published) {
        // Withdrawing queues goodbye packets on the poll thread; let them leave first. A timer
        // set after them fires after them.
        struct Flush {
            std::mutex mutex;
            std::condition_variable done;
            bool fired = false;
        } flush;
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        AvahiTimeout* marker = nullptr;
        {
            PollLock lock(poll_);
            timeval when{};
            // A 50 ms marker timer is queued behind the goodbye packets.
            avahi_elapse_time(&when, 50, 0);
            marker = api->timeout_new(
                api, &when,
                [](AvahiTimeout*, void* data) {
                    auto* f = static_cast<Flush*>(data);
                    std::lock_guard guard(f->mutex);
                    f->fired = true;
                    f->done.notify_all();
                },
                &flush);
        }
        if (marker != nullptr) {
            std::unique_lock lock(flush.mutex);
            // The one-second cap keeps shutdown from hanging if the marker never fires.
            flush.done.wait_for(lock, std::chrono::seconds(1), [&] { return flush.fired; });
        }
        // Stopping waits for the poll thread to end, so the marker is freed with no callback still
        // able to reach the stack Flush.
        avahi_threaded_poll_stop(poll_);
        if (marker != nullptr) {
            api->timeout_free(marker);
        }
    } else {
        avahi_threaded_poll_stop(poll_);
    }
    // Set after the thread stopped; later remove calls then skip the backend hooks.
    stopped_ = true;
}

}  // namespace zephlora::dnssd::detail
