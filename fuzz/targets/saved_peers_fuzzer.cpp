// The saved-peer files as read from disk: "mac-connections.json" and the pairing files
// ("receiver.json", "windows.json"). Anything that does not fit is a JsonDecodeError; what
// decodes encodes to a file that decodes to the same value.
#include <cstdlib>
#include <string_view>

#include "protocol/receiver_pairing.h"
#include "sender/mac_connections.h"

using namespace zephlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const MacConnections connections = json::decodeMacConnections(text);
        if (json::decodeMacConnections(json::encode(connections)) != connections)
            std::abort();
        // The selection helpers work on whatever was read.
        if (const SavedMac* selected = connections.selected();
            selected && selected->pairing.id != *connections.selectedID)
            std::abort();
    } catch (const JsonDecodeError&) {
    }
    try {
        const ReceiverPairing pairing = json::decodePairing(text);
        if (json::decodePairing(json::encode(pairing)) != pairing)
            std::abort();
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
