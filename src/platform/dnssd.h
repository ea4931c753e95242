#pragma once

// DNS service discovery on the local network: advertise a service and browse one service type.
//
// Two backends stand behind the same classes. By default the system's avahi-daemon serves the
// process when it answers on D-Bus; otherwise an mDNS stack embedded in the process (avahi-core)
// does the work, sharing UDP port 5353 with any other stack on the machine.
// The environment variable ZEPHLORA_DNSSD forces one of them:
//   ZEPHLORA_DNSSD=daemon    always the daemon; while it is not running, browsers and
//                            advertisers wait for it (with no system bus at all they fail, and
//                            the next Backend::shared() tries again)
//   ZEPHLORA_DNSSD=embedded  always the embedded stack
//
// Threads: Avahi runs on a poll thread of its own. Handlers are never called there: every
// report is posted (by default to the main thread, see platform/main_thread.h) and runs there.
// Create and destroy browsers and advertisers on that same thread; no handler runs after the
// object that installed it is gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zephlora::dnssd {

enum class BackendKind { daemon, embedded };

// Carries a report to the thread that owns the callers' state.
using Poster = std::function<void(std::function<void()>)>;

struct BackendOptions {
    Poster poster;     // empty: postToMainThread
    bool ipv6 = true;  // embedded stack only: also use IPv6
};

// One mDNS backend with its poll thread; stopped when the last browser, advertiser or caller
// holding it lets go of it.
class Backend {
public:
    // The backend of this process, chosen as described at the top of this file and shared by
    // everyone who asks while it is in use. A backend that could not start is not reused: the
    // next call tries again.
    static std::shared_ptr<Backend> shared();
    // A backend of its own, with no fallback. A daemon backend without a daemon waits for it.
    static std::shared_ptr<Backend> create(BackendKind kind, BackendOptions options = {});

    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    virtual BackendKind kind() const = 0;

protected:
    Backend() = default;
};

// A found service. Only a hint that the peer is there: connecting to it is the proof.
struct Instance {
    std::string name;    // as advertised, letter case preserved
    std::string type;    // e.g. "_zephlyn._tcp"
    std::string domain;  // "local"

    bool operator==(const Instance&) const = default;
};

struct Endpoint {
    std::string host;  // numeric address; an IPv6 link-local one carries its zone ("fe80::1%eth0")
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

struct BrowserState {
    enum class Kind { ready, waiting, failed };
    Kind kind = Kind::ready;
    std::string message;  // why, for waiting and failed

    bool operator==(const BrowserState&) const = default;
};

// Browses one service type in the default domain. Every change delivers the complete current
// set: one entry per instance name (names compare as DNS does, ignoring ASCII case; the first
// spelling seen is kept), however many interfaces and protocols it was found on.
// A failed or waiting browser also delivers an empty set, unless the set was empty already.
class ServiceBrowser {
public:
    using ResultsHandler = std::function<void(const std::vector<Instance>&)>;
    using StateHandler = std::function<void(const BrowserState&)>;

    ServiceBrowser(std::string type, ResultsHandler onResults, StateHandler onState,
                   std::shared_ptr<Backend> backend = Backend::shared());
    ~ServiceBrowser();
    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    const std::shared_ptr<Backend>& backend() const { return backend_; }

    struct Shared;

private:
    std::shared_ptr<Backend> backend_;
    std::shared_ptr<Shared> shared_;
    std::uint64_t id_ = 0;
};

struct AdvertiserState {
    // registering: probing for the name; registered: announced; waiting: cannot be announced
    // now (no daemon, no network) but will be when that changes; collision: another host
    // holds the name, the advertisement is withdrawn; failed: withdrawn for good.
    enum class Kind { registering, registered, waiting, collision, failed };
    Kind kind = Kind::registering;
    std::string message;  // why, for waiting, collision and failed

    bool operator==(const AdvertiserState&) const = default;
};

// Advertises a service (no TXT record, default domain) for as long as it lives; destruction
// withdraws it with goodbye packets.
class ServiceAdvertiser {
public:
    using StateHandler = std::function<void(const AdvertiserState&)>;

    ServiceAdvertiser(std::string type, std::string name, std::uint16_t port, StateHandler onState,
                      std::shared_ptr<Backend> backend = Backend::shared());
    ~ServiceAdvertiser();
    ServiceAdvertiser(const ServiceAdvertiser&) = delete;
    ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;

    const std::shared_ptr<Backend>& backend() const { return backend_; }

    struct Shared;

private:
    std::shared_ptr<Backend> backend_;
    std::shared_ptr<Shared> shared_;
    std::uint64_t id_ = 0;
};

// Looks up the address and port of an instance, an IPv4 address when there is one. Blocks for
// at most about `timeout`; meant for worker threads. Throws std::system_error (timed_out when
// nothing answered, or network_unreachable when the backend cannot look anything up now) whose
// text names the instance.
Endpoint resolve(const Instance& instance,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5),
                 std::shared_ptr<Backend> backend = Backend::shared());

}  // namespace zephlora::dnssd
