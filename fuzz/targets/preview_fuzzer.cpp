// The decoders of a live preview's messages: the first byte chooses the preview start or a
// frame. Anything that does not fit is a JsonDecodeError, and what decodes encodes to a message
// that decodes to the same value.
#include <cstdlib>
#include <string_view>

#include "protocol/drag_preview_frame.h"
#include "protocol/preview_start.h"

using namespace zephlora;

namespace {

template <typename Decode>
void roundTrip(std::string_view text, Decode decode) {
    try {
        const auto decoded = decode(text);
        if (decode(json::encode(decoded)) != decoded)
            std::abort();
    } catch (const JsonDecodeError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        roundTrip(text, [](std::string_view t) { return json::decodePreviewStart(t); });
    else
        roundTrip(text, [](std::string_view t) { return json::decodePreviewFrame(t); });
    return 0;
}
