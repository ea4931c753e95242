#pragma once

#include <string>

#include "protocol/receiver_pairing.h"

namespace zephlora {

// One paired desktop computer, identified by its pairing id. The name is the user's label,
// stored trimmed, 1 to 60 user-perceived characters.
struct SavedMac {
    std::string name;
    ReceiverPairing pairing;

    friend bool operator==(const SavedMac&, const SavedMac&) = default;
};

}  // namespace zephlora
