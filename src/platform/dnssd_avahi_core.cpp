// The embedded backend: an mDNS stack inside this process (avahi-core), for machines where no
// avahi-daemon answers.

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dnssd_engine.h"

namespace zephlora::dnssd::detail {

namespace {

// How often the list of network interfaces is looked at for the "no network" state.
constexpr unsigned kNetworkCheckMs = 2000;

// Note handed to setNetworkNote when no usable interface exists. Browsers and registered
// publications then report waiting with this text.
constexpr const char* kNoNetwork =
    "No network connection: no network interface is up, so other devices cannot be found.";

// Converts an Avahi error code to text. Every failure message in this file is built through it.
std::string avahiText(int error) {
    return avahi_strerror(error);
}

// X-macro that lists every avahi-core function resolved at run time. CoreApi declares one pointer
// per entry and loadCore fills each one, so a new call through lib needs a new entry here.
#define ZEPHLORA_AVAHI_CORE(X)       \
    X(avahi_server_new)              \
    X(avahi_server_free)             \
    X(avahi_server_config_init)      \
    X(avahi_server_config_free)      \
    X(avahi_server_errno)            \
    X(avahi_server_get_host_name)    \
    X(avahi_server_set_host_name)    \
    X(avahi_s_entry_group_new)       \
    X(avahi_s_entry_group_free)      \
    X(avahi_s_entry_group_commit)    \
    X(avahi_server_add_service)      \
    X(avahi_s_service_browser_new)   \
    X(avahi_s_service_browser_free)  \
    X(avahi_s_service_resolver_new)  \
    X(avahi_s_service_resolver_free) \
    X(avahi_set_log_function)

// libavahi-core, opened privately (see openAvahiLibrary()).
struct CoreApi {
// Each member takes the exact type of the header's function through decltype. Calls through lib
// are then type-checked, while the address itself comes from dlsym.
#define ZEPHLORA_DECLARE(name) decltype(&::name) name = nullptr;
    ZEPHLORA_AVAHI_CORE(ZEPHLORA_DECLARE)
#undef ZEPHLORA_DECLARE
};

// The single process-wide table, filled only by loadCore. Its pointers may still be null unless
// loadCore returned an empty text, so nothing may call through lib before that check.
CoreApi lib;

// Loads `lib` once; returns why it could not, or an empty text.
const std::string& loadCore() {
    // A function-local static initialised by a lambda runs once, and C++ makes that initialisation
    // thread-safe. A failure is therefore cached for the whole process, and every later engine
    // gets the same text without a retry.
    static const std::string failure = [] {
        std::string error;
        void* library = openAvahiLibrary("libavahi-core.so.7", error);
        if (library == nullptr) {
            return error;
        }
// Expands once per listed function and stops at the first missing symbol, returning avahiSymbol's
// message. Pointers loaded before that stay set, but the failure text is non-empty, so they are
// never used.
#define ZEPHLORA_LOAD(name)                                                              \
    lib.name = reinterpret_cast<decltype(lib.name)>(avahiSymbol(library, #name, error)); \
    if (lib.name == nullptr) {                                                           \
        return error;                                                                    \
    }
        ZEPHLORA_AVAHI_CORE(ZEPHLORA_LOAD)
#undef ZEPHLORA_LOAD
        return std::string();
    }();
    // Returned by reference to the static; empty means every listed symbol was found.
    return failure;
}

// The interfaces avahi-core itself would use: up, multicast or loopback, not point-to-point,
// with an address of a family in use.
bool usableInterfaceExists(bool ipv6) {
    ifaddrs* list = nullptr;
    // If the interface list cannot be read, the answer is true, so no false "no network" note is
    // shown.
    if (getifaddrs(&list) != 0) {
        return true;  // cannot tell; do not claim there is no network
    }
    bool found = false;
    // The loop ends on the first match through !found in its condition. found is reassigned on
    // each pass, so it only stays true once a match occurs.
    for (ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
        if (it->ifa_addr == nullptr) {
            continue;
        }
        int family = it->ifa_addr->sa_family;
        // IPv6 addresses count only when the engine uses IPv6, matching config.use_ipv6.
        bool familyInUse = family == AF_INET || (ipv6 && family == AF_INET6);
        unsigned flags = it->ifa_flags;
        found = familyInUse && (flags & IFF_UP) && (flags & (IFF_LOOPBACK | IFF_MULTICAST)) &&
                !(flags & IFF_POINTOPOINT);
    }
    freeifaddrs(list);
    return found;
}

// Backend that runs an avahi-core server inside the process on the Engine's threaded poll (poll_).
// The constructor either leaves the engine down and failed, or creates the server and network
// timer and then starts the poll thread. Every static callback below runs on that poll thread.
class EmbeddedEngine final : public Engine {
public:
    explicit EmbeddedEngine(const BackendOptions& options)
        : Engine(options.poster), ipv6_(options.ipv6) {
        // On a failed load, server_ and networkTimer_ stay null and the poll thread is never
        // started. Phase down with kind failed also makes brokenForGood() true.
        if (const std::string& failure = loadCore(); !failure.empty()) {
            setPhase(Phase::down, BrowserState::Kind::failed,
                     "Local network discovery could not start: " + failure + ".");
            return;
        }
        // Installed only after loadCore succeeded, since it calls through
        // lib.avahi_set_log_function.
        installAvahiLog();

        AvahiServerConfig config;
        // Fills Avahi's defaults first; only the fields below are overridden.
        lib.avahi_server_config_init(&config);
        config.use_ipv4 = 1;
        // resolvesIpv6() returns the same flag, so resolve() starts an IPv6 resolver only when the
        // server speaks IPv6.
        config.use_ipv6 = ipv6_ ? 1 : 0;
        // Others must be able to resolve our host name to reach the service, so address
        // records stay; nothing else about this machine is published.
        config.publish_addresses = 1;
        // HINFO, workstation and domain records are switched off.
        config.publish_hinfo = 0;
        config.publish_workstation = 0;
        config.publish_domain = 0;
        // No A record is sent over IPv6 and no AAAA over IPv4; each family announces only its own
        // addresses.
        config.publish_aaaa_on_ipv4 = 0;
        config.publish_a_on_ipv6 = 0;
        // Share port 5353 with any other mDNS stack on this machine.
        config.disallow_other_stacks = 0;
        // No reflecting between interfaces and no wide-area DNS-SD: only link-local mDNS.
        config.enable_reflector = 0;
        config.enable_wide_area = 0;

        int error = 0;
        // serverChanged may run inside this call, before it returns, which is why the callback
        // stores server_ itself. `this` is the callback data, so the engine must outlive the
        // server.
        server_ = lib.avahi_server_new(avahi_threaded_poll_get(poll_), &config,
                                       &EmbeddedEngine::serverChanged, this, &error);
        // The config is released whether or not the server was created.
        lib.avahi_server_config_free(&config);
        if (server_ == nullptr) {
            setPhase(Phase::down, BrowserState::Kind::failed,
                     "Local network discovery could not start: " + avahiText(error) + ".");
            return;
        }

        // The first check runs now, so the first reported state reflects the interfaces present at
        // start.
        checkNetwork();
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        timeval when{};
        // The first check is due kNetworkCheckMs from now. networkTimerFired rearms the same timer
        // each time.
        avahi_elapse_time(&when, kNetworkCheckMs, 0);
        networkTimer_ = api->timeout_new(api, &when, &EmbeddedEngine::networkTimerFired, this);
        // Starting the thread comes last, so no poll-thread callback runs before server_ and
        // networkTimer_ are set. From here on, shared state is touched only under PollLock or on
        // the poll thread.
        avahi_threaded_poll_start(poll_);
    }

    // shutdown() stops the poll thread first, so the timer and server are freed with no callback
    // running. On the failed-load path both pointers are null and only shutdown() runs.
    ~EmbeddedEngine() override {
        shutdown();
        if (networkTimer_ != nullptr) {
            avahi_threaded_poll_get(poll_)->timeout_free(networkTimer_);
        }
        if (server_ != nullptr) {
            lib.avahi_server_free(server_);
        }
    }

    BackendKind kind() const override { return BackendKind::embedded; }

protected:
    // Called from refresh() under the poll lock while the phase is up. Callbacks that arrive
    // before handle is assigned fail groupChangedCallback's handle check and are dropped.
    void openPublication(Publication& publication) override {
        auto* group = lib.avahi_s_entry_group_new(server_, &EmbeddedEngine::groupChangedCallback,
                                                  &publication);
        // If the group cannot be created, the publication reports failed with its handle null.
        // refresh() does not reopen it, because group.kind is no longer registering.
        if (group == nullptr) {
            groupChanged(
                publication,
                {AdvertiserState::Kind::failed,
                 "Could not advertise: " + avahiText(lib.avahi_server_errno(server_)) + "."});
            return;
        }
        publication.handle = group;
        // Advertises on all interfaces and protocols. The null domain and host leave those to the
        // server's defaults, and the trailing null pointer ends the TXT list, so no TXT strings
        // are sent.
        int error = lib.avahi_server_add_service(
            server_, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
            publication.name.c_str(), publication.type.c_str(), nullptr, nullptr, publication.port,
            static_cast<const char*>(nullptr));
        // Commit only after add_service succeeded; Avahi reports errors as negative codes.
        if (error >= 0) {
            error = lib.avahi_s_entry_group_commit(group);
        }
        // Closing before groupChanged() means the refresh() inside it sees a null handle and kind
        // failed, so it does not reopen the group.
        if (error < 0) {
            closePublication(publication);
            groupChanged(publication, {AdvertiserState::Kind::failed,
                                       "Could not advertise \u201c" + publication.name +
                                           "\u201d: " + avahiText(error) + "."});
        }
    }

    // Freeing the group withdraws its records. A null handle marks the publication closed for
    // refresh() and shutdown().
    void closePublication(Publication& publication) override {
        lib.avahi_s_entry_group_free(static_cast<AvahiSEntryGroup*>(publication.handle));
        publication.handle = nullptr;
    }

    // Browses the type on all interfaces and protocols in the default domain. The Browse is the
    // callback data, and removeBrowse() closes the browser before erasing the entry.
    void openBrowse(Browse& browse) override {
        auto* browser = lib.avahi_s_service_browser_new(
            server_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, browse.type.c_str(), nullptr,
            AvahiLookupFlags(0), &EmbeddedEngine::browserEvent, &browse);
        // browseFailed() sets browse.failure, which stops refresh() from trying again.
        if (browser == nullptr) {
            browseFailed(browse, "Could not browse for services: " +
                                     avahiText(lib.avahi_server_errno(server_)) + ".");
            return;
        }
        browse.handle = browser;
    }

    void closeBrowse(Browse& browse) override {
        lib.avahi_s_service_browser_free(static_cast<AvahiSServiceBrowser*>(browse.handle));
        browse.handle = nullptr;
    }

    // Starts one resolver for one address family, without TXT, using the default domain when none
    // is given. On failure the slot is marked done with the error and null is returned, so
    // resolve() stores no handle to free.
    void* startResolver(const Instance& instance, int addressProtocol, ResolveSlot* slot) override {
        auto* resolver = lib.avahi_s_service_resolver_new(
            server_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, instance.name.c_str(),
            instance.type.c_str(), instance.domain.empty() ? nullptr : instance.domain.c_str(),
            static_cast<AvahiProtocol>(addressProtocol), AVAHI_LOOKUP_NO_TXT,
            &EmbeddedEngine::resolverEvent, slot);
        if (resolver == nullptr) {
            resolverFailed(slot, avahiText(lib.avahi_server_errno(server_)));
        }
        return resolver;
    }

    void freeResolver(void* resolver) override {
        lib.avahi_s_service_resolver_free(static_cast<AvahiSServiceResolver*>(resolver));
    }

    bool resolvesIpv6() const override { return ipv6_; }

private:
    // setNetworkNote() ignores an unchanged note, so this runs every two seconds but reports only
    // on changes.
    void checkNetwork() {
        setNetworkNote(usableInterfaceExists(ipv6_) ? std::nullopt
                                                    : std::optional<std::string>(kNoNetwork));
    }

    // Runs on the poll thread, then moves the same timer kNetworkCheckMs ahead, so checks repeat
    // until the destructor frees it.
    static void networkTimerFired(AvahiTimeout* timer, void* data) {
        auto* self = static_cast<EmbeddedEngine*>(data);
        self->checkNetwork();
        timeval when{};
        avahi_elapse_time(&when, kNetworkCheckMs, 0);
        avahi_threaded_poll_get(self->poll_)->timeout_update(timer, &when);
    }

    static void serverChanged(AvahiServer* server, AvahiServerState state, void* data) {
        auto* self = static_cast<EmbeddedEngine*>(data);
        // Example: with no other mDNS host present, this first arrives with REGISTERING and later
        // RUNNING.
        self->server_ = server;  // also during lib.avahi_server_new(), before it returns
        switch (state) {
            case AVAHI_SERVER_RUNNING:
                self->setPhase(Phase::up);
                break;
            case AVAHI_SERVER_COLLISION: {
                // Another host uses our host name with other addresses: take the next free
                // one, as avahi-daemon does. Services are withdrawn until it is established.
                char* next = avahi_alternative_host_name(lib.avahi_server_get_host_name(server));
                lib.avahi_server_set_host_name(server, next);
                avahi_free(next);
                self->setPhase(Phase::hostPending);
                break;
            }
            // hostPending closes publications and shows them as registering. Browses stay open,
            // because refresh(Browse&) closes them only when down.
            case AVAHI_SERVER_REGISTERING:
                self->setPhase(Phase::hostPending);
                break;
            // Down with kind failed: setPhase() frees pending resolvers and closes every group and
            // browser, and brokenForGood() then returns true.
            case AVAHI_SERVER_FAILURE:
                self->setPhase(Phase::down, BrowserState::Kind::failed,
                               "Local network discovery failed: " +
                                   avahiText(lib.avahi_server_errno(server)) + ".");
                break;
            case AVAHI_SERVER_INVALID:
                break;
        }
    }

    static void groupChangedCallback(AvahiServer* server, AvahiSEntryGroup* group,
                                     AvahiEntryGroupState state, void* data) {
        auto* publication = static_cast<Publication*>(data);
        // publication->engine is the back-pointer set in addPublication().
        auto* self = static_cast<EmbeddedEngine*>(publication->engine);
        // Drops callbacks from a group that is not the publication's current handle, such as those
        // raised inside avahi_s_entry_group_new before handle is assigned.
        if (publication->handle != group) {
            return;
        }
        switch (state) {
            // Both states report registering. The handle is non-null, so refresh() does not reopen
            // the group.
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                self->groupChanged(*publication, {AdvertiserState::Kind::registering, {}});
                break;
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self->groupChanged(*publication, {AdvertiserState::Kind::registered, {}});
                break;
            // The group is kept and the state stays collision while the phase is up. Leaving up
            // resets group, which gives the name another try.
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
                                        avahiText(lib.avahi_server_errno(server)) + "."});
                break;
        }
    }

    static void browserEvent(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiBrowserEvent event, const char* name, const char* type,
                             const char* domain, AvahiLookupResultFlags, void* data) {
        auto* browse = static_cast<Browse*>(data);
        auto* self = static_cast<EmbeddedEngine*>(browse->engine);
        switch (event) {
            case AVAHI_BROWSER_NEW:
            case AVAHI_BROWSER_REMOVE:
                // name, type and domain become an Instance. Interface and protocol are passed on,
                // so one service seen on two interfaces produces two events.
                browse->event({event == AVAHI_BROWSER_NEW ? BrowseEvent::Kind::added
                                                          : BrowseEvent::Kind::removed,
                               Instance{name, type, domain}, interface, protocol});
                break;
            // The browser handle stays set. browse.failure is now set, so refresh() reports failed
            // and never reopens it.
            case AVAHI_BROWSER_FAILURE:
                self->browseFailed(
                    *browse,
                    "Browsing failed: " + avahiText(lib.avahi_server_errno(self->server_)) + ".");
                break;
            // These carry no state change for the listener.
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
            case AVAHI_BROWSER_ALL_FOR_NOW:
                break;
        }
    }

    static void resolverEvent(AvahiSServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                              AvahiResolverEvent event, const char*, const char*, const char*,
                              const char*, const AvahiAddress* address, uint16_t port,
                              AvahiStringList*, AvahiLookupResultFlags, void* data) {
        auto* slot = static_cast<ResolveSlot*>(data);
        // A found answer without an address counts as a failure. Repeated answers overwrite the
        // slot's endpoint.
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            resolverFound(slot, interface, address, port);
        } else {
            resolverFailed(slot, "no answer");
        }
    }

    // Fixed at construction; it also decides whether resolve() starts an IPv6 resolver.
    bool ipv6_;
    // Null if the library failed to load or the server could not be created.
    AvahiServer* server_ = nullptr;
    AvahiTimeout* networkTimer_ = nullptr;
};

// Avahi levels rise from ERROR to DEBUG. Errors become warnings; warnings and notices become info
// unless they are the expected shared-port notice, which drops to debug along with info and debug.
void logFromAvahi(AvahiLogLevel level, const char* text) {
    // Sharing port 5353 with another stack is what we ask for; Avahi warns about it anyway.
    bool expected = std::strstr(text, "Detected another") != nullptr;
    if (level <= AVAHI_LOG_ERROR) {
        qCWarning(lcDnssd, "avahi: %s", text);
    } else if (level <= AVAHI_LOG_NOTICE && !expected) {
        qCInfo(lcDnssd, "avahi: %s", text);
    } else {
        qCDebug(lcDnssd, "avahi: %s", text);
    }
}

}  // namespace

// The log function is process-wide, so call_once installs it a single time for all engines. It
// must run only after loadCore() succeeded.
void installAvahiLog() {
    static std::once_flag once;
    std::call_once(once, [] { lib.avahi_set_log_function(&logFromAvahi); });
}

// Load or server failures do not throw here; the engine reports them through its phase. Only
// Engine's constructor throws, with bad_alloc.
std::shared_ptr<Engine> makeEmbeddedEngine(const BackendOptions& options) {
    return std::make_shared<EmbeddedEngine>(options);
}

}  // namespace zephlora::dnssd::detail
