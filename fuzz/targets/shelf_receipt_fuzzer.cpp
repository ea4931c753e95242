// An item's "receipt.json" as read from the Shelf: anything that does not fit is a
// JsonDecodeError; what decodes encodes to a file that decodes to the same value.
#include <cstdlib>
#include <string_view>

#include "shelf/shelf_item.h"

using namespace zephlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto receipt = ShelfItem::Receipt::decode(text);
        if (ShelfItem::Receipt::decode(receipt.encode()) != receipt)
            std::abort();
    } catch (const JsonDecodeError&) {
    }
    return 0;
}
