/*
 * Turns the browser's service list into a map keyed by lower-cased name, then looks up the paired
 * peer and each saved computer by its lower-case id.
 */
#include "sender/peer_discovery.h"

#include <algorithm>
#include <cctype>

namespace zephlora::peer_discovery {

namespace {

// Takes the parameter as unsigned char so that std::tolower gets a value in its defined range for
// UTF-8 bytes above 127.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

Discovered keyByName(const std::vector<dnssd::Instance>& results) {
    Discovered discovered;
    for (const auto& instance : results)
        discovered.emplace(lowerAscii(instance.name), instance);
    return discovered;
}

std::string keyOf(const Uuid& id) {
    return id.lower();
}

Match match(const Discovered& discovered, const std::optional<ReceiverPairing>& pairing,
            const MacConnections& connections) {
    Match result;
    if (pairing) {
        const auto found = discovered.find(keyOf(pairing->id));
        if (found != discovered.end())
            result.endpoint = found->second;
    }
    // A recent computer counts as available whenever its id key is in the map, whether or not it
    // is the selected one.
    for (const auto& mac : connections.recent) {
        if (discovered.contains(keyOf(mac.pairing.id)))
            result.availableMacIDs.insert(mac.pairing.id);
    }
    return result;
}

}  // namespace zephlora::peer_discovery
