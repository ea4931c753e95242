// The decoder of the receiver's answer at the end of a transfer: anything that does not fit is a
// JsonDecodeError, and what decodes encodes to a message that decodes to the same value.
#include <cstdlib>
#include <string_view>

#include "protocol/messages.h"

using namespace zephlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto decoded = json::decodeReceipt(text);
        if (json::decodeReceipt(json::encode(decoded)) != decoded)
            std::abort();
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
