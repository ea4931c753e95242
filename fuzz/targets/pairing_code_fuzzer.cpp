// A pasted pairing code: what parses prints as a code that parses to the same pairing, with a
// secret of the right size.
#include <cstdlib>
#include <string_view>

#include "protocol/receiver_pairing.h"

using namespace zephlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto pairing = ReceiverPairing::parse(text);
    if (pairing && (pairing->secret.size() != ReceiverPairing::kSecretSize ||
                    ReceiverPairing::parse(pairing->code()) != pairing))
        std::abort();
    return 0;
}
