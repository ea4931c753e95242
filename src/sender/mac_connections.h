#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/messages.h"
#include "protocol/uuid.h"
#include "sender/saved_mac.h"

namespace zephlora {

// The saved desktop computers, most recently paired or chosen first, and the chosen one.
struct MacConnections {
    std::vector<SavedMac> recent;  // no two entries share a pairing id
    std::optional<Uuid> selectedID;

    // The first entry whose id is selectedID; nullptr when nothing is selected or the id matches
    // no entry. Valid until the value changes.
    const SavedMac* selected() const;

    // Puts `mac` at the front in place of any entry with its id, and selects it.
    void remember(SavedMac mac);
    // Remembers the first saved entry with `id` again; an unknown id changes nothing.
    void select(const Uuid& id);
    // Removes the selected computer's entries, if any, and clears the selection.
    void forgetSelected();

    friend bool operator==(const MacConnections&, const MacConnections&) = default;
};

// GoogleTest's printers; secrets are never shown.
void PrintTo(const SavedMac& mac, std::ostream* out);
void PrintTo(const MacConnections& connections, std::ostream* out);

namespace json {

// {"recent": [{"name": ..., "pairing": {...}}, ...], "selectedID": UPPER-UUID}, the last key
// left out without a selection. Decoding requires "recent" (possibly empty) and accepts a
// missing or null "selectedID".
Ordered toJson(const SavedMac& mac);
Ordered toJson(const MacConnections& connections);
SavedMac savedMacFromJson(const nlohmann::json& value);

std::string encode(const MacConnections& connections);
MacConnections decodeMacConnections(std::string_view text);

}  // namespace json

// "mac-connections.json" in the private folder. A missing file reads as the defaults (no
// computers, no selection); read and decode failures throw.
MacConnections readMacConnectionsFile();
void writeMacConnectionsFile(const MacConnections& connections);

}  // namespace zephlora
