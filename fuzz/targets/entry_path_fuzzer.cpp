// Names and entry paths from peers. An accepted path, joined below a folder, never leaves it:
// it stays below the folder however it is normalised, and the "/"-joined form the receiver opens
// splits back into the same components. Item names made safe are valid, and printed names hold
// no control characters.
#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/names.h"

namespace fs = std::filesystem;
using namespace zephlora;

namespace {

// Prints the input as hex bytes so that control characters and invalid UTF-8 stay readable, then
// aborts so the fuzzer records a crash.
[[noreturn]] void violated(const char* what, const std::string& text) {
    std::fprintf(stderr, "property violated: %s: ", what);
    for (unsigned char c : text)
        std::fprintf(stderr, "%02x ", c);
    std::fputc('\n', stderr);
    std::abort();
}

void checkPrintable(const std::string& text) {
    const std::string printed = escapeControlCharacters(text);
    // A string that changes on a round trip through QString was not valid UTF-8.
    if (QString::fromUtf8(printed).toUtf8().toStdString() != printed)
        violated("printed text is not UTF-8", text);
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const auto c = static_cast<unsigned char>(printed[i]);
        // 0xC2 followed by 0x80 to 0x9F is the UTF-8 form of U+0080 to U+009F, the C1 controls.
        const bool c1 = c == 0xC2 && i + 1 < printed.size() &&
                        static_cast<unsigned char>(printed[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1)
            violated("printed text holds a control character", text);
    }
}

void checkName(const std::string& name) {
    const std::string safe = safeItemName(name);
    // Two rules: safeItemName must always return a valid name, and it must leave a name that is
    // already valid unchanged.
    if (!isValidName(safe) || (isValidName(name) && safe != name))
        violated("safe item name", name);
    checkPrintable(name);
    if (isValidName(name)) {
        const fs::path folder("/shelf/staging");
        // A valid name, once normalised, must still be a direct child of the folder.
        if ((folder / name).lexically_normal().parent_path() != folder)
            violated("name leaves its folder", name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    std::vector<std::string> components;
    // At most 140 components of up to 300 characters each, so one input cannot grow without bound.
    while (provider.remaining_bytes() > 0 && components.size() < 140)
        components.push_back(provider.ConsumeRandomLengthString(300));
    for (const auto& component : components)
        checkName(component);
    // Only paths that the validator accepts are held to the containment and split properties.
    if (!isValidPath(components))
        return 0;

    const fs::path folder("/shelf/staging");
    fs::path joined = folder;
    std::string slashed;
    for (const auto& component : components) {
        joined /= component;
        slashed += (slashed.empty() ? "" : "/") + component;
    }
    const fs::path normal = joined.lexically_normal();
    const auto [end, unused] = std::mismatch(folder.begin(), folder.end(), normal.begin());
    // Normalised, the path must begin with every component of the folder, be neither the folder
    // itself nor an empty relative path, and so lie strictly below it.
    if (end != folder.end() || normal == folder || normal.lexically_relative(folder).empty())
        violated("path leaves its folder", slashed);

    std::vector<std::string> split;
    // Splitting the "/"-joined form must give back the same list. For example, a component holding
    // "/" would split into two and abort here.
    for (const auto& piece : fs::path(slashed))
        split.push_back(piece.string());
    if (split != components)
        violated("joined path splits differently", slashed);
    return 0;
}
