#pragma once

// Private to platform/dnssd: what both Avahi backends have in common.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLoggingCategory>

#include "platform/dnssd.h"

Q_DECLARE_LOGGING_CATEGORY(lcDnssd)

struct AvahiThreadedPoll;
struct AvahiAddress;

namespace zephlora::dnssd::detail {

struct BrowseEvent {
    enum class Kind { added, removed, reset };
    Kind kind = Kind::added;
    Instance instance;
    int interface = -1;
    int protocol = -1;
};

// Owns Avahi's poll thread and remembers what callers asked for, so that a backend can take
// its Avahi objects down and build them again (daemon restart, new host name) without the
// callers noticing more than a state change.
//
// Locking: the public functions take the poll lock and must not be called on the poll thread.
// The hooks and the report functions run with the lock held (on the poll thread, or inside a
// public function).
class Engine : public Backend {
public:
    struct Publication {
        std::string type;
        std::string name;
        std::uint16_t port = 0;
        std::function<void(const AdvertiserState&)> report;  // called on the poll thread
        void* handle = nullptr;                              // the backend's entry group
        AdvertiserState group;  // state of the entry group while it exists
        std::optional<AdvertiserState> reported;
        Engine* engine = nullptr;
    };

    struct Browse {
        std::string type;
        std::function<void(const BrowseEvent&)> event;    // called on the poll thread
        std::function<void(const BrowserState&)> report;  // called on the poll thread
        void* handle = nullptr;                           // the backend's service browser
        std::optional<std::string> failure;  // the browser failed; kept down until removed
        std::optional<BrowserState> reported;
        Engine* engine = nullptr;
    };

    ~Engine() override;

    void post(std::function<void()> work) const;

    std::uint64_t addPublication(Publication publication);
    void removePublication(std::uint64_t id);
    std::uint64_t addBrowse(Browse browse);
    void removeBrowse(std::uint64_t id);
    Endpoint resolve(const Instance& instance, std::chrono::milliseconds timeout);

    // True when the backend cannot do anything and never will (it could not start).
    bool brokenForGood() const;

    // Collects what resolver callbacks found; lives on the stack of resolve().
    struct ResolveSlot;
    static void resolverFound(ResolveSlot* slot, int interface, const AvahiAddress* address,
                              std::uint16_t port);
    static void resolverFailed(ResolveSlot* slot, const std::string& why);

protected:
    explicit Engine(Poster poster);

    // What the backend can do right now.
    enum class Phase {
        down,         // nothing: the daemon is gone, or the stack failed
        hostPending,  // browsing works; our host name is being (re)registered, publishing waits
        up,
    };
    // Called by the backend whenever its state changes. `kind` and `why` describe `down`.
    void setPhase(Phase phase, BrowserState::Kind kind = BrowserState::Kind::waiting,
                  std::string why = {});
    // A reason that everything is present but nothing can be found (no usable network).
    void setNetworkNote(std::optional<std::string> note);

public:
    // Called by the backend from its entry group and browser callbacks (poll thread).
    void groupChanged(Publication& publication, AdvertiserState state);
    // The browser stays allocated (it is not freed inside its own callback) but counts as down.
    void browseFailed(Browse& browse, std::string why);

protected:
    // Hooks. open*() create the Avahi object and set `handle`, or report a failure through
    // groupChanged()/browseFailed(); close*() free it and clear `handle`.
    virtual void openPublication(Publication& publication) = 0;
    virtual void closePublication(Publication& publication) = 0;
    virtual void openBrowse(Browse& browse) = 0;
    virtual void closeBrowse(Browse& browse) = 0;
    // Starts a resolver for one address family (AVAHI_PROTO_INET or _INET6); returns it, or
    // nullptr after calling resolverFailed().
    virtual void* startResolver(const Instance& instance, int addressProtocol,
                                ResolveSlot* slot) = 0;
    virtual void freeResolver(void* resolver) = 0;
    virtual bool resolvesIpv6() const = 0;

    // Backends call this first in their destructor: stops the poll thread, then frees every
    // Avahi object the base knows of. The backend frees its own afterwards.
    void shutdown();

    AvahiThreadedPoll* poll_ = nullptr;

private:
    void refresh(Publication& publication);
    void refresh(Browse& browse);

    Poster poster_;
    Phase phase_ = Phase::down;
    BrowserState::Kind downKind_ = BrowserState::Kind::waiting;
    std::string downWhy_ = "Starting local network discovery.";
    std::optional<std::string> networkNote_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Publication> publications_;
    std::map<std::uint64_t, Browse> browses_;
    std::vector<ResolveSlot*> resolves_;
    bool stopped_ = false;
};

std::shared_ptr<Engine> makeDaemonEngine(const BackendOptions& options, bool waitForDaemon);
std::shared_ptr<Engine> makeEmbeddedEngine(const BackendOptions& options);

// Avahi's libraries are opened privately (RTLD_LOCAL) rather than linked: libavahi-core and
// libavahi-client both export avahi_entry_group_free() with different meanings, and each calls
// its own internally, so in one global symbol scope one of the two would call the other's.
// Returns nullptr and sets `error` when the library or a symbol is missing.
void* openAvahiLibrary(const char* soname, std::string& error);
void* avahiSymbol(void* library, const char* name, std::string& error);

// Routes Avahi's own log lines to Qt's logging category "zephlora.dnssd" (warnings and up
// shown by default). Idempotent.
void installAvahiLog();

}  // namespace zephlora::dnssd::detail
