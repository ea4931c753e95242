#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "protocol/messages.h"
#include "protocol/uuid.h"

namespace zephlora {

// The pairing of one receiving computer: its identifier and the shared secret that keys every
// session with it. The secret is never printed: there is deliberately no operator<<, and the
// test printer shows only the identifier.
struct ReceiverPairing {
    static constexpr std::string_view kCodePrefix = "ZEPHLYN1";
    static constexpr std::size_t kSecretSize = crypto::kKeySize;

    Uuid id;
    crypto::Bytes secret;

    // A new random identifier (version 4) and 32 random secret bytes.
    static ReceiverPairing generate();

    // Reads a pasted pairing code. Surrounding white space is ignored, empty dot-separated
    // pieces are dropped; anything else that does not fit gives nullopt, without a reason.
    static std::optional<ReceiverPairing> parse(std::string_view text);

    // "ZEPHLYN1." + upper-case id + "." + padded Base64 of the secret (90 characters).
    std::string code() const;

    // The network service name the receiver advertises under: the id in lower case.
    std::string serviceName() const { return id.lower(); }

    friend bool operator==(const ReceiverPairing&, const ReceiverPairing&) = default;
};

// GoogleTest's printer; shows the id and the secret's length only.
void PrintTo(const ReceiverPairing& pairing, std::ostream* out);

namespace json {

// {"id": UPPER-UUID, "secret": Base64}. Decoding requires both keys and a valid UUID and
// Base64 text, but leaves the secret's length to the caller.
Ordered toJson(const ReceiverPairing& pairing);
ReceiverPairing pairingFromJson(const nlohmann::json& value);

std::string encode(const ReceiverPairing& pairing);
ReceiverPairing decodePairing(std::string_view text);

}  // namespace json

}  // namespace zephlora
