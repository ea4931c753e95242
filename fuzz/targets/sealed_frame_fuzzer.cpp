// Opening sealed frames under the fixed secret: a box that is too short, cut, or forged is
// refused with a CipherError and never opens; whatever is sealed opens again to the same bytes.
#include <cstdlib>
#include <vector>

#include "platform/crypto.h"
#include "support/wire_script.h"

using namespace zephlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the frame's position, the rest is the box as it came off the wire.
    if (size == 0)
        return 0;
    const std::uint8_t challenge[32] = {'Z', 'E', 'P', 'H', 'L', 'Y', 'N', '2'};
    const auto aad = fuzz::associatedData(challenge, data[0]);
    std::vector<std::uint8_t> box(data + 1, data + size);
    try {
        const auto plaintext = crypto::openInPlace(fuzz::fixedSecret(), aad, box);
        // Seeds are sealed boxes; a mutated one must not open.
        if (plaintext.size() + crypto::kSealOverhead != box.size())
            std::abort();
    } catch (const crypto::CipherError&) {
    }

    const std::vector<std::uint8_t> plaintext(data + 1, data + size);
    const auto sealed = crypto::seal(fuzz::fixedSecret(), aad, plaintext);
    if (sealed.size() != plaintext.size() + crypto::kSealOverhead ||
        crypto::open(fuzz::fixedSecret(), aad, sealed) != plaintext)
        std::abort();
    auto forged = sealed;
    forged[data[0] % forged.size()] ^= 0x01;
    try {
        crypto::open(fuzz::fixedSecret(), aad, forged);
        std::abort();
    } catch (const crypto::CipherError& e) {
        if (e.kind() != crypto::CipherError::Kind::authenticationFailure)
            std::abort();
    }
    return 0;
}
