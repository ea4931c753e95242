#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dnssd.h"
#include "protocol/receiver_pairing.h"
#include "protocol/wire_constants.h"
#include "sender/mac_connections.h"

// How a send controller finds its peer among the services on the network: a peer advertises
// under its pairing id, and names are compared in lower case. Pure rules, no network.
namespace zephlora::peer_discovery {

// Found services keyed by their name in lower case; of two with the same key the first wins.
using Discovered = std::map<std::string, dnssd::Instance>;
Discovered keyByName(const std::vector<dnssd::Instance>& results);

// The lower-case hyphenated id a pairing's peer advertises under.
std::string keyOf(const Uuid& id);

struct Match {
    std::optional<dnssd::Instance> endpoint;  // where a send would go now
    std::set<Uuid> availableMacIDs;           // saved computers found on the network
    friend bool operator==(const Match&, const Match&) = default;
};
Match match(const Discovered& discovered, const std::optional<ReceiverPairing>& pairing,
            const MacConnections& connections);

}  // namespace zephlora::peer_discovery
