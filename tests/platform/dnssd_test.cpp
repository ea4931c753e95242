/*
 * Tests the discovery layer at two levels. A table-driven check drives detail::InstanceSet through
 * add, remove and clear steps without any network. Real mDNS tests browse, advertise, resolve and
 * tear down through embedded and daemon backends. Those tests share one lazily created
 * QCoreApplication and pump its event loop with spinUntil, because browser and advertiser reports
 * are delivered through that loop; BrowseLog and AdvertiseLog record every report so the wait
 * conditions can inspect the latest one. Extra processes (a helper advertiser, a private
 * dbus-daemon and avahi-daemon) are started with posix_spawn and always reaped with waitpid.
 */
#include "platform/dnssd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dnssd_instance_set.h"

// posix_spawn takes the child's environment explicitly; passing this process's environ lets
// spawned children see variables changed here with setenv, such as the private bus address.
extern char** environ;

namespace zephlora::dnssd {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Every browser, advertiser and Instance in these tests uses this one type, and the InstanceSet
// test checks that each entry keeps it.
constexpr const char* kType = "_zephlyn._tcp";

// ---------------------------------------------------------------------------------------------
// Folding browse events into instances (no network).

struct SetStep {
    // Selects which InstanceSet call the step makes; for clear, the name, interface and protocol
    // are ignored.
    enum Op { add, remove, clear } op;
    std::string name;
    // An entry is keyed by (interface, protocol) under one name, so the defaults matter only when
    // a case adds the same name on several pairs.
    int interface = 1;
    int protocol = 0;
    bool changes;                     // expected return value
    std::vector<std::string> result;  // expected names afterwards, in order
};

// The title is what gtest prints for a failing parameter, through PrintTo.
struct SetCase {
    const char* title;
    std::vector<SetStep> steps;
};

// gtest finds this overload by argument-dependent lookup, so a failing case prints its title
// instead of a raw byte dump of the struct.
void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.title;
}

class DnssdInstanceSet : public ::testing::TestWithParam<SetCase> {};

// Each parameter runs its steps against a fresh set; after every step it checks the returned
// change flag, then the complete list of names in order.
TEST_P(DnssdInstanceSet, FoldsEventsIntoOneEntryPerName) {
    detail::InstanceSet set;
    int index = 0;
    for (const SetStep& step : GetParam().steps) {
        // Numbers steps from 0 so a failure points to the step within the case.
        SCOPED_TRACE("step " + std::to_string(index++));
        // Domain is always "local" here, so only the name, interface and protocol vary between
        // steps.
        Instance instance{step.name, kType, "local"};
        bool changed = false;
        switch (step.op) {
            case SetStep::add:
                changed = set.add(instance, step.interface, step.protocol);
                break;
            case SetStep::remove:
                changed = set.remove(instance, step.interface, step.protocol);
                break;
            case SetStep::clear:
                changed = set.clear();
                break;
        }
        // The flag must be true only when the visible list changed, not on every successful call.
        EXPECT_EQ(changed, step.changes);
        std::vector<std::string> names;
        for (const Instance& found : set.instances()) {
            EXPECT_EQ(found.type, kType);
            names.push_back(found.name);
        }
        EXPECT_EQ(names, step.result);
    }
}

// Trace of the first case: peer on (1,0) is new, so true; (2,0) and (2,1) add no entry, so false;
// removing (1,0) and then (2,1) leaves (2,0), so false; removing (2,0), the last pair, empties the
// list and returns true. The second case removes with a different ASCII case than was added, and
// the third removes a pair (3,0) that was never added, which changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DnssdInstanceSet,
    ::testing::Values(
        SetCase{"one name on two interfaces and both protocols is one entry until the last goes",
                {{SetStep::add, "peer", 1, 0, true, {"peer"}},
                 {SetStep::add, "peer", 2, 0, false, {"peer"}},
                 {SetStep::add, "peer", 2, 1, false, {"peer"}},
                 {SetStep::remove, "peer", 1, 0, false, {"peer"}},
                 {SetStep::remove, "peer", 2, 1, false, {"peer"}},
                 {SetStep::remove, "peer", 2, 0, true, {}}}},
        SetCase{"names differing in ASCII case are one instance, spelled as first seen",
                {{SetStep::add, "ABC-def", 1, 0, true, {"ABC-def"}},
                 {SetStep::add, "abc-DEF", 2, 0, false, {"ABC-def"}},
                 {SetStep::remove, "ABC-def", 1, 0, false, {"ABC-def"}},
                 {SetStep::remove, "abc-def", 2, 0, true, {}}}},
        SetCase{"entries keep the order they were first seen in; unknown removals change nothing",
                {{SetStep::add, "zulu", 1, 0, true, {"zulu"}},
                 {SetStep::add, "alpha", 1, 0, true, {"zulu", "alpha"}},
                 {SetStep::add, "zulu", 2, 0, false, {"zulu", "alpha"}},
                 {SetStep::remove, "mike", 1, 0, false, {"zulu", "alpha"}},
                 {SetStep::remove, "zulu", 3, 0, false, {"zulu", "alpha"}},
                 {SetStep::add, "mike", 1, 0, true, {"zulu", "alpha", "mike"}}}},
        SetCase{"clearing reports a change only when there was something",
                {{SetStep::clear, "", 0, 0, false, {}},
                 {SetStep::add, "a", 1, 0, true, {"a"}},
                 {SetStep::clear, "", 0, 0, true, {}},
                 {SetStep::add, "a", 1, 0, true, {"a"}}}}),
    [](const ::testing::TestParamInfo<SetCase>& info) {
        // Titles contain spaces, which gtest does not allow in test names, so instances are named
        // case0 to case3 by index.
        return "case" + std::to_string(info.index);
    });

// ---------------------------------------------------------------------------------------------
// Real discovery. These send mDNS, so they only run in a network namespace whose only
// interface is loopback (see src/platform/CMakeLists.txt); anywhere else they skip.

std::vector<std::string> interfaceNames() {
    // Returns every interface name; the list from if_nameindex ends at an entry whose index is 0
    // and is freed after copying. If the call fails, the result is empty.
    std::vector<std::string> names;
    if (struct if_nameindex* list = if_nameindex()) {
        for (struct if_nameindex* it = list; it->if_index != 0; ++it) {
            names.emplace_back(it->if_name);
        }
        if_freenameindex(list);
    }
    return names;
}

bool loopbackIsUp() {
    // if_nametoindex returns 0 when there is no such interface, which counts as not up.
    unsigned index = if_nametoindex("lo");
    if (index == 0) {
        return false;
    }
    // The embedded stack's own rule, seen from outside: an up loopback is "some network".
    ifreq request{};
    // snprintf bounded by IFNAMSIZ keeps the name terminated inside the request.
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    // SIOCGIFFLAGS needs some socket as a handle; a datagram socket is enough. A failed socket or
    // ioctl counts as down, and the socket is closed either way.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP);
    if (fd >= 0) {
        close(fd);
    }
    return up;
}

// True only when the whole list is exactly {"lo"}: a missing loopback or any extra interface gives
// false.
bool onlyLoopback() {
    return interfaceNames() == std::vector<std::string>{"lo"};
}

// Reuses an existing QCoreApplication or creates one on first call that is never deleted. argc and
// argv are static because Qt requires them to stay valid for the application's whole lifetime.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "zephlora_platform_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() != nullptr
                                       ? QCoreApplication::instance()
                                       : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the main thread's event loop until `done` holds or `limit` has passed.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // Makes sure an application exists before processEvents is called.
    application();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Each round handles up to 20 ms of events and then sleeps 10 ms, so the condition is
        // polled roughly every 30 ms. The deadline is checked before each round, so with a 15 s
        // limit a condition that never holds returns false after about 15 s.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void spinFor(std::chrono::milliseconds time) {
    // A condition that never holds makes this pump events for the full time; the false result is
    // discarded.
    spinUntil([] { return false; }, time);
}

// Everything a browser reported, in order.
struct BrowseLog {
    // Each entry is one complete set as delivered; names, has and find look only at the latest
    // one.
    std::vector<std::vector<Instance>> results;
    std::vector<BrowserState> states;

    // Empty both before the first delivery and after a delivery of an empty set.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (!results.empty()) {
            for (const Instance& instance : results.back()) {
                out.push_back(instance.name);
            }
        }
        return out;
    }
    bool has(const std::string& name) const {
        auto now = names();
        return std::find(now.begin(), now.end(), name) != now.end();
    }
    // Exact, case-sensitive comparison, unlike the case folding inside InstanceSet.
    std::optional<Instance> find(const std::string& name) const {
        if (!results.empty()) {
            for (const Instance& instance : results.back()) {
                if (instance.name == name) {
                    return instance;
                }
            }
        }
        return std::nullopt;
    }
    // True only if the most recent state is ready; a ready followed later by waiting reads as
    // false.
    bool ready() const {
        return !states.empty() && states.back().kind == BrowserState::Kind::ready;
    }
};

// The callbacks capture the log by reference, so the log must outlive the browser; each test
// declares its log first so the browser is destroyed before it.
std::unique_ptr<ServiceBrowser> browseInto(BrowseLog& log, std::shared_ptr<Backend> backend) {
    return std::make_unique<ServiceBrowser>(
        kType, [&log](const std::vector<Instance>& list) { log.results.push_back(list); },
        [&log](const BrowserState& state) { log.states.push_back(state); }, std::move(backend));
}

struct AdvertiseLog {
    std::vector<AdvertiserState> states;
    // Like BrowseLog::ready, this looks only at the most recent state.
    bool is(AdvertiserState::Kind kind) const {
        return !states.empty() && states.back().kind == kind;
    }
};

// Same lifetime rule as browseInto: the log has to outlive the returned advertiser.
std::unique_ptr<ServiceAdvertiser> advertiseInto(AdvertiseLog& log, const std::string& name,
                                                 std::uint16_t port,
                                                 std::shared_ptr<Backend> backend) {
    return std::make_unique<ServiceAdvertiser>(
        kType, name, port, [&log](const AdvertiserState& state) { log.states.push_back(state); },
        std::move(backend));
}

// Each call creates a separate backend with IPv6 off, so advertisers and browsers built from
// different calls take part as distinct participants on the link.
std::shared_ptr<Backend> embedded() {
    return Backend::create(BackendKind::embedded, {.poster = {}, .ipv6 = false});
}

// A second process that advertises with its own embedded stack until SIGTERM.
class HelperProcess {
public:
    // Finds the helper from a compile-time definition or, failing that, an environment variable.
    // If neither gives a path, or the spawn fails, pid_ stays -1 and running() reports false. The
    // child is started as: helper advertise TYPE NAME PORT.
    HelperProcess(const std::string& name, std::uint16_t port) {
#ifdef ZEPHLORA_DNSSD_HELPER
        const char* helper = ZEPHLORA_DNSSD_HELPER;
#else
        const char* helper = std::getenv("ZEPHLORA_DNSSD_HELPER");
#endif
        if (helper == nullptr) {
            return;
        }
        std::string portText = std::to_string(port);
        // argv points into these strings, so args must stay alive until posix_spawn returns.
        std::vector<std::string> args = {helper, "advertise", kType, name, portText};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // posix_spawn reports failure through its return value, not errno; any non-zero result is
        // treated as not started.
        if (posix_spawn(&pid_, helper, nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    // SIGKILL plus waitpid guarantees that no helper survives, and that none is left as a zombie,
    // even when a test ends early.
    ~HelperProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const {
        return pid_ > 0;
    }
    // Ends it the polite way and returns its exit status.
    int terminate() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

constexpr auto kFind = 15s;  // generous: probing and announcing take a few seconds

class DnssdLoopback : public ::testing::Test {
protected:
    // Runs only when the interfaces are exactly an up loopback, which is the embedded stack's
    // notion of having a network.
    void SetUp() override {
        if (!onlyLoopback() || !loopbackIsUp()) {
            GTEST_SKIP() << "sends mDNS: runs only in a network namespace with nothing but an up "
                            "loopback (as the test runner gives each test)";
        }
        // Creates the application before the test body builds any browser or advertiser.
        application();
    }
};

// The browser is created and must report ready before the advertisers start. Each advertiser has
// its own backend. Once both names and both registrations appear, each name is resolved to its
// loopback port. Dropping the first advertiser must then withdraw it from the browse results.
TEST_F(DnssdLoopback, FindsAdvertisersResolvesThemAndSeesThemWithdrawn) {
    auto browserBackend = embedded();
    BrowseLog log;
    auto browser = browseInto(log, browserBackend);
    ASSERT_TRUE(spinUntil([&] { return log.ready(); }, kFind));

    AdvertiseLog firstLog;
    AdvertiseLog secondLog;
    auto first = advertiseInto(firstLog, "first-peer", 40001, embedded());
    // Upper case is delivered as advertised, not as DNS folds it.
    auto second =
        advertiseInto(secondLog, "8C1F64D2-0B3A-4E5F-9A7B-ABCDEF012345", 40002, embedded());
    // Requiring exactly two names rules out stray extra instances; on failure the latest names are
    // printed.
    ASSERT_TRUE(spinUntil([&] { return log.has("first-peer") && log.names().size() == 2; }, kFind))
        << ::testing::PrintToString(log.names());
    EXPECT_THAT(log.names(),
                UnorderedElementsAre("first-peer", "8C1F64D2-0B3A-4E5F-9A7B-ABCDEF012345"));
    EXPECT_TRUE(spinUntil(
        [&] {
            return firstLog.is(AdvertiserState::Kind::registered) &&
                   secondLog.is(AdvertiserState::Kind::registered);
        },
        kFind));
    // The first state an advertiser reports is registering.
    EXPECT_EQ(firstLog.states.front().kind, AdvertiserState::Kind::registering);

    auto found = log.find("8C1F64D2-0B3A-4E5F-9A7B-ABCDEF012345");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type, kType);
    EXPECT_EQ(found->domain, "local");
    // Endpoint braces are parenthesised so the macro does not split its arguments at the comma.
    EXPECT_EQ(resolve(*found, 5s, browserBackend), (Endpoint{"127.0.0.1", 40002}));
    EXPECT_EQ(resolve(*log.find("first-peer"), 5s, browserBackend), (Endpoint{"127.0.0.1", 40001}));

    // Destroying the advertiser is what withdraws the service; no other call is made.
    first.reset();
    ASSERT_TRUE(spinUntil([&] { return !log.has("first-peer"); }, kFind));
    EXPECT_THAT(log.names(), ElementsAre("8C1F64D2-0B3A-4E5F-9A7B-ABCDEF012345"));
    // Every delivery is a complete set: none of them ever lists a name twice.
    for (const auto& set : log.results) {
        std::vector<std::string> names;
        for (const auto& instance : set) {
            names.push_back(instance.name);
        }
        // After sorting, any duplicate names sit next to each other, so adjacent_find reaching end
        // means this set had no duplicates.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    }
}

TEST_F(DnssdLoopback, SeesAnotherProcessAndItsEnd) {
    HelperProcess one("helper-one", 40011);
    HelperProcess two("Helper-Two", 40012);
    // Both helpers are constructed before this check, so a half-started pair is still cleaned up
    // by their destructors.
    if (!one.running() || !two.running()) {
        GTEST_SKIP() << "the helper program zephlora_dnssd_helper is not known to this build";
    }
    auto backend = embedded();
    BrowseLog log;
    auto browser = browseInto(log, backend);
    ASSERT_TRUE(spinUntil([&] { return log.has("helper-one") && log.has("Helper-Two"); }, kFind))
        << ::testing::PrintToString(log.names());
    EXPECT_EQ(resolve(*log.find("Helper-Two"), 5s, backend), (Endpoint{"127.0.0.1", 40012}));

    // WIFEXITED with exit code 0 means the helper ended through its signal handling, not by being
    // killed.
    int status = one.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Its goodbye packets remove it; no waiting for a record to expire.
    ASSERT_TRUE(spinUntil([&] { return !log.has("helper-one"); }, kFind));
    EXPECT_THAT(log.names(), ElementsAre("Helper-Two"));
}

TEST_F(DnssdLoopback, ASecondAdvertiserOfATakenNameIsToldOfTheCollision) {
    AdvertiseLog holderLog;
    auto holder = advertiseInto(holderLog, "taken-name", 40021, embedded());
    ASSERT_TRUE(spinUntil([&] { return holderLog.is(AdvertiserState::Kind::registered); }, kFind));

    AdvertiseLog latecomerLog;
    // Same type and name on a different port and backend, started only after the holder is
    // registered.
    auto latecomer = advertiseInto(latecomerLog, "taken-name", 40022, embedded());
    ASSERT_TRUE(
        spinUntil([&] { return latecomerLog.is(AdvertiserState::Kind::collision); }, kFind));
    // The collision message must name the contested instance.
    EXPECT_THAT(latecomerLog.states.back().message, HasSubstr("taken-name"));
    // The holder stays registered; only the latecomer is told of the clash.
    EXPECT_TRUE(holderLog.is(AdvertiserState::Kind::registered));
}

// Resolving a name nobody advertises must throw system_error with timed_out and a message that
// names the instance.
TEST_F(DnssdLoopback, ResolvingAnAbsentInstanceFailsInBoundedTime) {
    auto backend = embedded();
    const auto start = std::chrono::steady_clock::now();
    try {
        resolve(Instance{"nobody-here", kType, "local"}, 1500ms, backend);
        FAIL() << "resolved an instance that nobody advertises";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::timed_out);
        EXPECT_THAT(error.what(), HasSubstr("nobody-here"));
    }
    // Bounded, not fast: this only catches a resolve that never gives up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// Three rounds, on ports 40030 to 40032. Each round shares one backend between a browser, an
// advertiser and a worker thread that is resolving. Round 1 pumps events for 300 ms first, so
// teardown happens with reports already queued. Every report bumps one counter, which must not
// move once all three rounds have torn down.
TEST_F(DnssdLoopback, TearingDownWhileBusyNeitherHangsNorReportsAfterDestruction) {
    int reports = 0;
    for (int round = 0; round < 3; ++round) {
        auto backend = embedded();
        auto browser = std::make_unique<ServiceBrowser>(
            kType, [&](const std::vector<Instance>&) { ++reports; },
            [&](const BrowserState&) { ++reports; }, backend);
        auto advertiser = std::make_unique<ServiceAdvertiser>(
            kType, "short-lived-" + std::to_string(round), 40030 + round,
            [&](const AdvertiserState&) { ++reports; }, backend);
        // A resolve in flight on a worker holds the backend too.
        std::thread worker([backend] {
            try {
                resolve(Instance{"short-lived-0", kType, "local"}, 300ms, backend);
            } catch (const std::system_error&) {
            }
        });
        if (round == 1) {
            spinFor(300ms);  // let some reports be posted but not all delivered
        }
        // Browser and advertiser go first, then the worker is joined, so the final reset below
        // drops the last reference.
        browser.reset();
        advertiser.reset();
        worker.join();
        backend.reset();  // last holder: stops the poll thread
    }
    // Any report that arrives during the next spin would be one delivered after its receiver was
    // destroyed.
    int before = reports;
    spinFor(500ms);  // whatever was still queued must find its receiver gone
    EXPECT_EQ(reports, before);
}

TEST_F(DnssdLoopback, AForcedDaemonBackendWithoutADaemonSaysSo) {
    // Point the client at a system bus that is not there, whatever this machine runs.
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::string savedValue = saved != nullptr ? saved : "";
    // The variable holds the bogus address only around Backend::create.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zephlora-test-bus", 1);
    auto backend = Backend::create(BackendKind::daemon);
    if (saved != nullptr) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", savedValue.c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // Asking for the daemon kind yields the daemon kind even when no daemon is reachable; there is
    // no fallback here.
    EXPECT_EQ(backend->kind(), BackendKind::daemon);

    BrowseLog log;
    AdvertiseLog advertised;
    auto browser = browseInto(log, backend);
    auto advertiser = advertiseInto(advertised, "no-daemon", 40040, backend);
    // Both objects must report some state within 5 s, so failure is reported rather than left
    // silent.
    ASSERT_TRUE(spinUntil([&] { return !log.states.empty() && !advertised.states.empty(); }, 5s));
    EXPECT_NE(log.states.back().kind, BrowserState::Kind::ready);
    EXPECT_THAT(log.states.back().message, HasSubstr("Avahi daemon"));
    // Either waiting or failed is accepted for the advertiser.
    EXPECT_THAT(advertised.states.back().kind,
                ::testing::AnyOf(AdvertiserState::Kind::waiting, AdvertiserState::Kind::failed));
    EXPECT_THAT(advertised.states.back().message, HasSubstr("Avahi daemon"));
    try {
        resolve(Instance{"no-daemon", kType, "local"}, 1s, backend);
        FAIL() << "resolved without a daemon";
    } catch (const std::system_error& error) {
        // Without a daemon, resolve fails with network_unreachable instead of waiting until it
        // times out.
        EXPECT_EQ(error.code(), std::errc::network_unreachable);
        EXPECT_THAT(error.what(), HasSubstr("Avahi daemon"));
    }
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Records the old value if there is one, then sets the variable, or unsets it when value is
    // nullptr. The destructor restores or unsets it. Copying is deleted so the restore happens
    // exactly once. name_ is kept as a pointer, so string literals are used.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Backend::shared picks its kind from ZEPHLORA_DNSSD: unset, "embedded" or any unknown value gives
// embedded; "daemon" gives daemon. Two calls return the same object while the first is still held,
// except for the failed daemon backend, where each call makes a new one.
TEST_F(DnssdLoopback, TheProcessBackendFollowsZephloraDnssdAndFallsBackToTheEmbeddedStack) {
    // No daemon can answer: the system bus is pointed at nothing.
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zephlora-test-bus");
    struct Case {
        const char* value;
        BackendKind expected;
        bool reused;  // a second call while the first is held gives the same backend
    };
    for (const Case& c :
         {Case{nullptr, BackendKind::embedded, true}, Case{"embedded", BackendKind::embedded, true},
          Case{"daemon", BackendKind::daemon, false},  // failed: tried again
          Case{"something-else", BackendKind::embedded, true}}) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        // Declared before first and second, so those are released before the variable is restored
        // at the end of each iteration.
        ScopedEnv choice("ZEPHLORA_DNSSD", c.value);
        auto first = Backend::shared();
        auto second = Backend::shared();
        EXPECT_EQ(first->kind(), c.expected);
        EXPECT_EQ(first == second, c.reused);
    }
}

// Advertiser and browser both run with IPv6 enabled, yet the resolved endpoint must still be the
// IPv4 loopback address.
TEST_F(DnssdLoopback, WithIpv6InUseResolvingStillPrefersIpv4) {
    auto dualStack = [] {
        return Backend::create(BackendKind::embedded, {.poster = {}, .ipv6 = true});
    };
    AdvertiseLog advertised;
    auto advertiser = advertiseInto(advertised, "dual-stack", 40070, dualStack());
    auto backend = dualStack();
    BrowseLog log;
    auto browser = browseInto(log, backend);
    ASSERT_TRUE(spinUntil([&] { return log.has("dual-stack"); }, kFind));
    EXPECT_EQ(resolve(*log.find("dual-stack"), 5s, backend), (Endpoint{"127.0.0.1", 40070}));
}

// A system bus and an avahi-daemon of our own, on loopback only, for the daemon backend.
class PrivateAvahiDaemon {
public:
    // Both daemon executables must exist and be executable.
    static bool installed() {
        return access("/usr/sbin/avahi-daemon", X_OK) == 0 &&
               access("/usr/bin/dbus-daemon", X_OK) == 0;
    }

    // Creates a temporary directory and writes two configs into it: a system-type bus listening on
    // a socket in that directory with an allow-all policy, and an avahi setup limited to IPv4 on
    // lo. It starts dbus-daemon and waits up to 10 s for its socket. DBUS_SYSTEM_BUS_ADDRESS is
    // saved and repointed before avahi starts, so avahi-daemon inherits the private bus through
    // environ.
    PrivateAvahiDaemon() {
        char pattern[] = "/tmp/zephlora-avahi-XXXXXX";
        // mkdtemp fills in the X characters inside pattern itself; dir_ keeps a copy of the
        // resulting path.
        dir_ = mkdtemp(pattern);
        write(dir_ + "/bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + dir_ + R"(/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="method_return"/>
    <allow send_type="signal"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="signal"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)");
        write(dir_ + "/avahi.conf",
              "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
              "[wide-area]\nenable-wide-area=no\n"
              "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        bus_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork",
                      "--nopidfile"});
        // The wait's result is not checked; a bus that never appears shows up later as
        // daemon-backend failures.
        spinUntil([&] { return access((dir_ + "/bus.sock").c_str(), F_OK) == 0; }, 10s);
        const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        savedBus_ = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/bus.sock").c_str(), 1);
        startAvahi();
    }

    // Teardown runs in reverse order of setup: avahi, then the bus, then the environment, then the
    // directory.
    ~PrivateAvahiDaemon() {
        stopAvahi();
        stop(bus_);
        if (savedBus_) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", savedBus_->c_str(), 1);
        } else {
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
        std::filesystem::remove_all(dir_);
    }

    // Can be called again after stopAvahi, which is how the restart test brings the daemon back.
    void startAvahi() {
        avahi_ = spawn({"/usr/sbin/avahi-daemon", "-f", dir_ + "/avahi.conf", "--no-drop-root",
                        "--no-chroot", "--no-rlimits"});
    }
    void stopAvahi() { stop(avahi_); }

private:
    // ASSERT_NE may be used here only because the function returns void; on failure it records a
    // fatal failure and returns, without writing.
    static void write(const std::string& path, const std::string& text) {
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }

    // args is taken by value so the argv pointers into it stay valid during the spawn. The child's
    // stdout and stderr go to /dev/null. Returns -1 when the spawn fails.
    static pid_t spawn(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Their chatter is of no use here.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Takes the pid by reference and resets it, so stopping twice, or stopping something never
    // started, does nothing.
    static void stop(pid_t& pid) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    std::string dir_;
    pid_t bus_ = -1;
    pid_t avahi_ = -1;
    std::optional<std::string> savedBus_;
};

// Checks that the daemon and embedded backends interoperate: each side's browser finds and
// resolves the other side's advertiser. After avahi stops, the daemon side must wait and say why,
// with nothing found. After a restart it must resume without any new calls.
TEST_F(DnssdLoopback, DaemonBackendWorksWithTheEmbeddedStackAndSurvivesADaemonRestart) {
    if (!PrivateAvahiDaemon::installed()) {
        GTEST_SKIP() << "needs avahi-daemon and dbus-daemon (Debian packages avahi-daemon, dbus)";
    }
    // Constructed before the daemon backend so that backend is created after the private bus
    // address is in the environment.
    PrivateAvahiDaemon daemon;
    auto daemonBackend = Backend::create(BackendKind::daemon);
    auto embeddedBackend = embedded();

    BrowseLog viaDaemon;
    auto daemonBrowser = browseInto(viaDaemon, daemonBackend);
    ASSERT_TRUE(spinUntil([&] { return viaDaemon.ready(); }, kFind))
        << (viaDaemon.states.empty() ? "no state" : viaDaemon.states.back().message);

    AdvertiseLog embeddedAdvertised;
    AdvertiseLog daemonAdvertised;
    auto fromEmbedded = advertiseInto(embeddedAdvertised, "From-Embedded", 40061, embeddedBackend);
    auto fromDaemon = advertiseInto(daemonAdvertised, "From-Daemon", 40062, daemonBackend);
    BrowseLog viaEmbedded;
    auto embeddedBrowser = browseInto(viaEmbedded, embeddedBackend);

    ASSERT_TRUE(spinUntil([&] { return viaDaemon.has("From-Embedded"); }, kFind));
    ASSERT_TRUE(spinUntil([&] { return viaEmbedded.has("From-Daemon"); }, kFind));
    EXPECT_TRUE(
        spinUntil([&] { return daemonAdvertised.is(AdvertiserState::Kind::registered); }, kFind));
    EXPECT_EQ(resolve(*viaDaemon.find("From-Embedded"), 5s, daemonBackend),
              (Endpoint{"127.0.0.1", 40061}));
    EXPECT_EQ(resolve(*viaEmbedded.find("From-Daemon"), 5s, embeddedBackend),
              (Endpoint{"127.0.0.1", 40062}));

    // The daemon goes away: the daemon backend waits, and says why, with nothing found.
    daemon.stopAvahi();
    ASSERT_TRUE(spinUntil(
        [&] {
            return !viaDaemon.states.empty() &&
                   viaDaemon.states.back().kind == BrowserState::Kind::waiting;
        },
        kFind));
    EXPECT_THAT(viaDaemon.states.back().message, HasSubstr("not running"));
    // No name may remain listed while the daemon is gone.
    EXPECT_TRUE(viaDaemon.names().empty());
    EXPECT_TRUE(daemonAdvertised.is(AdvertiserState::Kind::waiting));

    // It comes back: browsing and advertising resume by themselves.
    daemon.startAvahi();
    ASSERT_TRUE(
        spinUntil([&] { return viaDaemon.ready() && viaDaemon.has("From-Embedded"); }, kFind));
    EXPECT_TRUE(
        spinUntil([&] { return daemonAdvertised.is(AdvertiserState::Kind::registered); }, kFind));
}

// In a namespace whose loopback is down there is no network at all.
class DnssdNoNetwork : public ::testing::Test {
protected:
    // The opposite of DnssdLoopback: only loopback may exist, and it must be down.
    void SetUp() override {
        if (!onlyLoopback() || loopbackIsUp()) {
            GTEST_SKIP() << "runs only in a network namespace whose loopback is down "
                            "(ctest -R dnssd_no_network)";
        }
        application();
    }
};

// With no interface up, both objects must wait and give the same reason. An empty results log
// means no instance set was ever delivered.
TEST_F(DnssdNoNetwork, BrowserAndAdvertiserWaitAndSayWhy) {
    auto backend = embedded();
    BrowseLog log;
    AdvertiseLog advertised;
    auto browser = browseInto(log, backend);
    auto advertiser = advertiseInto(advertised, "lonely", 40050, backend);
    ASSERT_TRUE(spinUntil(
        [&] { return !log.states.empty() && advertised.is(AdvertiserState::Kind::waiting); },
        kFind));
    EXPECT_EQ(log.states.back().kind, BrowserState::Kind::waiting);
    EXPECT_THAT(log.states.back().message, HasSubstr("no network interface is up"));
    EXPECT_THAT(advertised.states.back().message, HasSubstr("no network interface is up"));
    EXPECT_TRUE(log.results.empty());
}

}  // namespace
}  // namespace zephlora::dnssd
