// The daemon backend: the system's avahi-daemon, reached over D-Bus through avahi-client.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <string>

#include "platform/dnssd_engine.h"

namespace zephlora::dnssd::detail {

namespace {

// Used while a NO_FAIL client waits, both on first connect and after a disconnect.
constexpr const char* kNoDaemon =
    "The Avahi daemon (avahi-daemon) is not running, so other devices cannot be found.";

std::string avahiText(int error) {
    return avahi_strerror(error);
}

// One list drives both the pointer declarations in ClientApi and their loading in loadClient(), so
// a new function needs only one line here.
#define ZEPHLORA_AVAHI_CLIENT(X)        \
    X(avahi_client_new)                 \
    X(avahi_client_free)                \
    X(avahi_client_errno)               \
    X(avahi_entry_group_new)            \
    X(avahi_entry_group_free)           \
    X(avahi_entry_group_add_service)    \
    X(avahi_entry_group_commit)         \
    X(avahi_entry_group_get_client)     \
    X(avahi_service_browser_new)        \
    X(avahi_service_browser_free)       \
    X(avahi_service_browser_get_client) \
    X(avahi_service_resolver_new)       \
    X(avahi_service_resolver_free)      \
    X(avahi_service_resolver_get_client)

// libavahi-client, opened privately (see openAvahiLibrary()).
struct ClientApi {
// decltype gives each pointer the exact type of the library's own declaration.
#define ZEPHLORA_DECLARE(name) decltype(&::name) name = nullptr;
    ZEPHLORA_AVAHI_CLIENT(ZEPHLORA_DECLARE)
#undef ZEPHLORA_DECLARE
};

// Filled by loadClient(); calls through lib are valid only after it returned an empty text.
ClientApi lib;

// Loads `lib` once; returns why it could not, or an empty text.
const std::string& loadClient() {
    // The lambda runs once, thread-safely, and its result is cached. A failed load is never
    // retried in this process, and an empty text means every pointer is set.
    static const std::string failure = [] {
        std::string error;
        void* library = openAvahiLibrary("libavahi-client.so.3", error);
        if (library == nullptr) {
            return error;
        }
// Returns at the first missing symbol with its error, leaving later pointers null.
#define ZEPHLORA_LOAD(name)                                                              \
    lib.name = reinterpret_cast<decltype(lib.name)>(avahiSymbol(library, #name, error)); \
    if (lib.name == nullptr) {                                                           \
        return error;                                                                    \
    }
        ZEPHLORA_AVAHI_CLIENT(ZEPHLORA_LOAD)
#undef ZEPHLORA_LOAD
        return std::string();
    }();
    return failure;
}

class DaemonEngine final : public Engine {
public:
    // With waitForDaemon false, any failure returns with no client, which makeDaemonEngine turns
    // into null. With it true, the engine instead enters the down phase with a failed state.
    DaemonEngine(const BackendOptions& options, bool waitForDaemon) : Engine(options.poster) {
        if (const std::string& failure = loadClient(); !failure.empty()) {
            if (waitForDaemon) {
                setPhase(Phase::down, BrowserState::Kind::failed,
                         "Could not use the Avahi daemon: " + failure + ".");
            }
            return;
        }
        int error = 0;
        // AVAHI_CLIENT_NO_FAIL keeps the client while no daemon runs, reporting CONNECTING;
        // without it the call fails at once. clientChanged can run before this returns.
        client_ = lib.avahi_client_new(avahi_threaded_poll_get(poll_),
                                       waitForDaemon ? AVAHI_CLIENT_NO_FAIL : AvahiClientFlags(0),
                                       &DaemonEngine::clientChanged, this, &error);
        if (client_ == nullptr) {
            if (!waitForDaemon) {
                return;  // the caller falls back to the embedded stack
            }
            setPhase(Phase::down, BrowserState::Kind::failed,
                     "Could not reach the Avahi daemon: " + avahiText(error) + ".");
        }
        // Reached with a client, or without one when waitForDaemon is true.
        avahi_threaded_poll_start(poll_);
    }

    ~DaemonEngine() override {
        shutdown();
        if (client_ != nullptr) {
            lib.avahi_client_free(client_);
        }
    }

    // makeDaemonEngine uses this to tell a failed optional connection from a usable engine.
    bool connected() const { return client_ != nullptr; }

    BackendKind kind() const override { return BackendKind::daemon; }

protected:
    // The publication's address is the callback data, and handle is set only after creation
    // returns. As a result, groupChangedCallback ignores callbacks made during
    // avahi_entry_group_new.
    void openPublication(Publication& publication) override {
        auto* group =
            lib.avahi_entry_group_new(client_, &DaemonEngine::groupChangedCallback, &publication);
        if (group == nullptr) {
            groupChanged(
                publication,
                {AdvertiserState::Kind::failed,
                 "Could not advertise: " + avahiText(lib.avahi_client_errno(client_)) + "."});
            return;
        }
        publication.handle = group;
        // The two nullptrs ask for the default domain and host; the trailing null ends the
        // variadic TXT list, which is empty.
        int error = lib.avahi_entry_group_add_service(
            group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
            publication.name.c_str(), publication.type.c_str(), nullptr, nullptr, publication.port,
            static_cast<const char*>(nullptr));
        if (error >= 0) {
            error = lib.avahi_entry_group_commit(group);
        }
        // A failed add or commit frees the group before reporting, so handle is null by the time
        // failed is delivered.
        if (error < 0) {
            closePublication(publication);
            groupChanged(publication, {AdvertiserState::Kind::failed,
                                       "Could not advertise \u201c" + publication.name +
                                           "\u201d: " + avahiText(error) + "."});
        }
    }

    void closePublication(Publication& publication) override {
        lib.avahi_entry_group_free(static_cast<AvahiEntryGroup*>(publication.handle));
        publication.handle = nullptr;
    }

    void openBrowse(Browse& browse) override {
        auto* browser = lib.avahi_service_browser_new(
            client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, browse.type.c_str(), nullptr,
            AvahiLookupFlags(0), &DaemonEngine::browserEvent, &browse);
        if (browser == nullptr) {
            browseFailed(browse, "Could not browse for services: " +
                                     avahiText(lib.avahi_client_errno(client_)) + ".");
            return;
        }
        browse.handle = browser;
    }

    void closeBrowse(Browse& browse) override {
        lib.avahi_service_browser_free(static_cast<AvahiServiceBrowser*>(browse.handle));
        browse.handle = nullptr;
    }

    // addressProtocol picks the address family to resolve, and TXT lookup is skipped because
    // resolverEvent ignores it. On failure the slot is told at once and null is returned.
    void* startResolver(const Instance& instance, int addressProtocol, ResolveSlot* slot) override {
        auto* resolver = lib.avahi_service_resolver_new(
            client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, instance.name.c_str(),
            instance.type.c_str(), instance.domain.empty() ? nullptr : instance.domain.c_str(),
            static_cast<AvahiProtocol>(addressProtocol), AVAHI_LOOKUP_NO_TXT,
            &DaemonEngine::resolverEvent, slot);
        if (resolver == nullptr) {
            resolverFailed(slot, avahiText(lib.avahi_client_errno(client_)));
        }
        return resolver;
    }

    void freeResolver(void* resolver) override {
        lib.avahi_service_resolver_free(static_cast<AvahiServiceResolver*>(resolver));
    }

    bool resolvesIpv6() const override { return true; }

private:
    // Called on the poll thread, and also from avahi_client_new on the constructing thread before
    // it returns, which is why client_ is stored from the argument.
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* data) {
        auto* self = static_cast<DaemonEngine*>(data);
        self->client_ = client;  // also during lib.avahi_client_new(), before it returns
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self->setPhase(Phase::up);
                break;
            case AVAHI_CLIENT_S_REGISTERING:
            case AVAHI_CLIENT_S_COLLISION:
                // The daemon is (re)registering its host name; our records wait for it.
                self->setPhase(Phase::hostPending);
                break;
            case AVAHI_CLIENT_CONNECTING:
                self->setPhase(Phase::down, BrowserState::Kind::waiting, kNoDaemon);
                break;
            case AVAHI_CLIENT_FAILURE: {
                int error = lib.avahi_client_errno(client);
                // Everything made on the old client dies with it. The phase therefore goes down
                // first, the client is freed, and a new NO_FAIL client waits for the daemon.
                if (error == AVAHI_ERR_DISCONNECTED) {
                    // The daemon went away: everything built on this client goes with it. A new
                    // client waits for the daemon to come back.
                    self->setPhase(Phase::down, BrowserState::Kind::waiting, kNoDaemon);
                    lib.avahi_client_free(client);
                    self->client_ = nullptr;
                    int newError = 0;
                    AvahiClient* fresh = lib.avahi_client_new(
                        avahi_threaded_poll_get(self->poll_), AVAHI_CLIENT_NO_FAIL,
                        &DaemonEngine::clientChanged, self, &newError);
                    if (fresh == nullptr) {
                        self->setPhase(
                            Phase::down, BrowserState::Kind::failed,
                            "Could not reach the Avahi daemon: " + avahiText(newError) + ".");
                    }
                    self->client_ = fresh;
                } else {
                    // Any other failure leaves the engine down with a failed state and keeps this
                    // client.
                    self->setPhase(Phase::down, BrowserState::Kind::failed,
                                   "The Avahi daemon failed: " + avahiText(error) + ".");
                }
                break;
            }
        }
    }

    static void groupChangedCallback(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                     void* data) {
        auto* publication = static_cast<Publication*>(data);
        auto* self = static_cast<DaemonEngine*>(publication->engine);
        if (publication->handle != group) {
            return;  // still inside lib.avahi_entry_group_new()
        }
        switch (state) {
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                self->groupChanged(*publication, {AdvertiserState::Kind::registering, {}});
                break;
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self->groupChanged(*publication, {AdvertiserState::Kind::registered, {}});
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                self->groupChanged(*publication,
                                   {AdvertiserState::Kind::collision,
                                    "Another device on the network already uses the name \u201c" +
                                        publication->name + "\u201d."});
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                self->groupChanged(*publication,
                                   {AdvertiserState::Kind::failed,
                                    "Could not advertise \u201c" + publication->name + "\u201d: " +
                                        avahiText(lib.avahi_client_errno(
                                            lib.avahi_entry_group_get_client(group))) +
                                        "."});
                break;
        }
    }

    // interface and protocol are passed on because one name can arrive once per interface and
    // protocol, and the instance set keeps one entry per name.
    static void browserEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                             AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                             const char* type, const char* domain, AvahiLookupResultFlags,
                             void* data) {
        auto* browse = static_cast<Browse*>(data);
        switch (event) {
            case AVAHI_BROWSER_NEW:
            case AVAHI_BROWSER_REMOVE:
                browse->event({event == AVAHI_BROWSER_NEW ? BrowseEvent::Kind::added
                                                          : BrowseEvent::Kind::removed,
                               Instance{name, type, domain}, interface, protocol});
                break;
            case AVAHI_BROWSER_FAILURE:
                browse->engine->browseFailed(
                    *browse, "Browsing failed: " +
                                 avahiText(lib.avahi_client_errno(
                                     lib.avahi_service_browser_get_client(browser))) +
                                 ".");
                break;
            // These only mark the end of an initial listing; every change is already reported as
            // it arrives.
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
            case AVAHI_BROWSER_ALL_FOR_NOW:
                break;
        }
    }

    // A FOUND event without an address counts as a failure, reported with the client's last error.
    static void resolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                              AvahiResolverEvent event, const char*, const char*, const char*,
                              const char*, const AvahiAddress* address, uint16_t port,
                              AvahiStringList*, AvahiLookupResultFlags, void* data) {
        auto* slot = static_cast<ResolveSlot*>(data);
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            resolverFound(slot, interface, address, port);
        } else {
            resolverFailed(
                slot,
                avahiText(lib.avahi_client_errno(lib.avahi_service_resolver_get_client(resolver))));
        }
    }

    // Set by the client callback on Avahi's thread, read by ours.
    std::atomic<AvahiClient*> client_{nullptr};
};

}  // namespace

// Returns null only when the daemon was optional and unreachable, so chooseEngine can fall back to
// the embedded stack; a waiting engine is returned even without a client.
std::shared_ptr<Engine> makeDaemonEngine(const BackendOptions& options, bool waitForDaemon) {
    auto engine = std::make_shared<DaemonEngine>(options, waitForDaemon);
    if (!engine->connected() && !waitForDaemon) {
        return nullptr;
    }
    return engine;
}

}  // namespace zephlora::dnssd::detail
