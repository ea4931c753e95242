/*
 * Tests peer_discovery's pure helpers. keyByName indexes discovered services by lower-cased
 * instance name. match uses that index with the current pairing and the saved connections to find
 * the paired receiver's endpoint and which saved computers are on the network.
 */
#include "sender/peer_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace zephlora {
namespace {

// The secret is fixed; only the id differs between peers.
ReceiverPairing pairingWithId(const char* id) {
    return ReceiverPairing{*Uuid::parse(id), crypto::Bytes(32, 7)};
}

dnssd::Instance service(std::string name) {
    return dnssd::Instance{std::move(name), "_zephlyn._tcp", "local"};
}

// Gives an upper-case spelling for checking case-insensitive keys.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

constexpr const char* kStudio = "6f1c2b3a-4d5e-4f60-8a7b-9c8d7e6f5a4b";
constexpr const char* kLaptop = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
constexpr const char* kStranger = "11111111-2222-4333-8444-555555555555";

TEST(PeerDiscovery, NamesAreKeyedInLowerCaseAndTheFirstOfTwoSpellingsWins) {
    // Studio appears in upper and lower case, and the upper-case spelling is listed first.
    const auto discovered =
        peer_discovery::keyByName({service(upper(kStudio)), service(kStudio), service(kLaptop)});
    ASSERT_EQ(discovered.size(), 2u);
    // The key is lower case, but the stored service keeps the spelling of the first one listed.
    EXPECT_EQ(discovered.at(kStudio).name, upper(kStudio));
}

TEST(PeerDiscovery, EndpointIsThePairedPeersServiceAndOnlySavedComputersAreAvailable) {
    MacConnections connections;
    connections.remember(SavedMac{"Laptop", pairingWithId(kLaptop)});
    connections.remember(SavedMac{"Studio", pairingWithId(kStudio)});
    const auto discovered =
        peer_discovery::keyByName({service(upper(kStudio)), service(kStranger)});

    const auto found = peer_discovery::match(discovered, pairingWithId(kStudio), connections);
    ASSERT_TRUE(found.endpoint);
    EXPECT_EQ(found.endpoint->name, upper(kStudio));
    EXPECT_EQ(found.availableMacIDs, std::set<Uuid>{*Uuid::parse(kStudio)})
        << "the stranger is on the network but not saved; the laptop is saved but not there";

    // Laptop is saved but was not discovered, so it has no endpoint. With no pairing there is none
    // either.
    EXPECT_FALSE(peer_discovery::match(discovered, pairingWithId(kLaptop), connections).endpoint);
    EXPECT_FALSE(peer_discovery::match(discovered, std::nullopt, connections).endpoint);
}

}  // namespace
}  // namespace zephlora
