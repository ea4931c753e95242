/*
 * Keeps the saved desktop computers as a most-recent-first list with an optional selection, and
 * moves that value to and from JSON in the private folder. remember() is the one place that
 * reorders the list: it drops any entry with the same pairing id, puts the new one at the front
 * and selects it, and select() reuses it. Encoding writes "recent" and, only with a selection, an
 * upper-case "selectedID". Decoding throws JsonDecodeError for a non-array "recent", a malformed
 * entry or an id that does not parse. Reading yields the defaults when readPrivateFile returns no
 * bytes.
 */
#include "sender/mac_connections.h"

#include <algorithm>
#include <ostream>

#include "protocol/private_files.h"

namespace zephlora {

const SavedMac* MacConnections::selected() const {
    if (!selectedID)
        return nullptr;
    auto it = std::find_if(recent.begin(), recent.end(),
                           [&](const SavedMac& mac) { return mac.pairing.id == *selectedID; });
    // A selectedID that names no entry reads the same as no selection. This can happen after
    // decoding, which never checks the id against the list.
    return it == recent.end() ? nullptr : &*it;
}

void MacConnections::remember(SavedMac mac) {
    const Uuid id = mac.pairing.id;
    // Erasing before inserting keeps ids unique: remembering an id held at index 2 leaves one copy
    // of it, now at index 0, and the list does not grow.
    std::erase_if(recent, [&](const SavedMac& entry) { return entry.pairing.id == id; });
    recent.insert(recent.begin(), std::move(mac));
    selectedID = id;
}

void MacConnections::select(const Uuid& id) {
    auto it = std::find_if(recent.begin(), recent.end(),
                           [&](const SavedMac& mac) { return mac.pairing.id == id; });
    if (it == recent.end())
        return;
    SavedMac mac = *it;  // remember() erases the original
    remember(std::move(mac));
}

void MacConnections::forgetSelected() {
    if (selectedID) {
        const Uuid id = *selectedID;
        // erase_if removes every entry with the id, though remember() leaves at most one.
        std::erase_if(recent, [&](const SavedMac& entry) { return entry.pairing.id == id; });
    }
    selectedID.reset();
}

void PrintTo(const SavedMac& mac, std::ostream* out) {
    *out << "SavedMac{name=\"" << mac.name << "\", pairing=";
    PrintTo(mac.pairing, out);
    *out << "}";
}

void PrintTo(const MacConnections& connections, std::ostream* out) {
    *out << "MacConnections{recent=[";
    // A separator is written before every entry but the first: "[a, b]".
    for (std::size_t i = 0; i < connections.recent.size(); ++i) {
        if (i > 0)
            *out << ", ";
        PrintTo(connections.recent[i], out);
    }
    *out << "], selectedID=" << (connections.selectedID ? connections.selectedID->upper() : "none")
         << "}";
}

namespace json {

namespace {
// One message covers every shape error in an entry or in the id. A wrong-typed "recent" has its
// own message.
[[noreturn]] void badFormat() {
    throw JsonDecodeError(
        "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
}
}  // namespace

Ordered toJson(const SavedMac& mac) {
    Ordered out;
    out["name"] = mac.name;
    out["pairing"] = toJson(mac.pairing);
    return out;
}

Ordered toJson(const MacConnections& connections) {
    Ordered out;
    Ordered recent = Ordered::array();
    for (const SavedMac& mac : connections.recent)
        recent.push_back(toJson(mac));
    out["recent"] = std::move(recent);
    if (connections.selectedID)
        out["selectedID"] = connections.selectedID->upper();
    return out;
}

SavedMac savedMacFromJson(const nlohmann::json& value) {
    if (!value.is_object())
        badFormat();
    SavedMac mac;
    mac.name = stringValue(requiredMember(value, "name"), "name");
    mac.pairing = pairingFromJson(requiredMember(value, "pairing"));
    return mac;
}

std::string encode(const MacConnections& connections) {
    return toJson(connections).dump();
}

MacConnections decodeMacConnections(std::string_view text) {
    const nlohmann::json object = parseObject(text);
    MacConnections connections;
    const nlohmann::json& recent = requiredMember(object, "recent");
    if (!recent.is_array()) {
        throw JsonDecodeError(
            "The data couldn\u2019t be read because the value of \u201crecent\u201d has the wrong "
            "type.");
    }
    // A single bad entry aborts the whole decode, so no partial list is returned.
    for (const nlohmann::json& entry : recent) {
        connections.recent.push_back(savedMacFromJson(entry));
    }
    // When present, the id must parse as a Uuid or badFormat throws.
    if (const nlohmann::json* selected = optionalMember(object, "selectedID")) {
        std::optional<Uuid> id = Uuid::parse(stringValue(*selected, "selectedID"));
        if (!id)
            badFormat();
        connections.selectedID = *id;
    }
    return connections;
}

}  // namespace json

MacConnections readMacConnectionsFile() {
    std::optional<std::string> bytes =
        private_files::readPrivateFile(private_files::kMacConnectionsFile);
    // With no bytes, the result is the defaults: no computers and no selection.
    if (!bytes)
        return MacConnections{};
    return json::decodeMacConnections(*bytes);
}

void writeMacConnectionsFile(const MacConnections& connections) {
    private_files::writePrivateFile(private_files::kMacConnectionsFile, json::encode(connections));
}

}  // namespace zephlora
