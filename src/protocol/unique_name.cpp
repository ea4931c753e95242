/*
 * Moves an item into a directory under a name that nothing there holds yet, numbering the name's
 * stem until a rename that refuses to overwrite succeeds. The name is split once into stem and
 * extension, and each attempt then builds a fresh candidate from the untouched stem. That stem is
 * trimmed from its end, one UTF-8 character at a time, so that stem plus suffix stays within the
 * byte limit. An "already exists" failure means "try the next number". Any other failure ends the
 * search at once.
 */
#include "protocol/unique_name.h"

#include <string>
#include <system_error>

#include "platform/files.h"
#include "protocol/transfer_error.h"

namespace zephlora {

namespace {

constexpr int kMaxCandidates = 1000;
constexpr std::size_t kMaxNameBytes = 255;

// A UTF-8 continuation byte has the bit pattern 10xxxxxx: for "é", encoded as C3 A9, the byte A9 &
// C0 gives 80, while the lead byte C3 does not.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Drops the last UTF-8 character, never half of one.
void dropLastCharacter(std::string& text) {
    // Continuation bytes are popped until a lead or ASCII byte has gone too. For "café" ending in
    // C3 A9, the loop pops A9, goes on, pops C3 and stops.
    while (!text.empty()) {
        const char last = text.back();
        text.pop_back();
        if (!isContinuationByte(last))
            return;
    }
}

}  // namespace

std::filesystem::path moveToUniqueName(const std::filesystem::path& source,
                                       const std::filesystem::path& directory,
                                       std::string_view name, bool isFolder) {
    // The extension is what follows the last dot; a leading dot alone does not start one.
    std::string_view stem = name;
    std::string_view extension;
    if (!isFolder) {
        const auto dot = name.rfind('.');
        // A trailing dot gives no extension either: "notes." is numbered whole, as "notes. (2)".
        if (dot != std::string_view::npos && dot != 0 && dot + 1 < name.size()) {
            stem = name.substr(0, dot);
            extension = name.substr(dot + 1);
        }
    }

    for (int n = 1; n <= kMaxCandidates; ++n) {
        // The first attempt uses the plain name; from n = 2 on, " (n)" goes before the extension,
        // as in "Report (2).pdf".
        std::string suffix = n >= 2 ? " (" + std::to_string(n) + ")" : std::string();
        if (!extension.empty())
            suffix.append(".").append(extension);
        std::string candidate(stem);
        // With a 300-byte ASCII stem and suffix ".pdf", the stem is cut to 251 bytes so the
        // candidate is exactly 255.
        while (!candidate.empty() && candidate.size() + suffix.size() > kMaxNameBytes) {
            dropLastCharacter(candidate);
        }
        candidate += suffix;

        const std::filesystem::path target = directory / candidate;
        try {
            files::renameNoReplace(source, target);
            return target;
        } catch (const std::system_error& error) {
            // Only a name that is already taken moves on to the next number; permissions, missing
            // folders and the like propagate unchanged.
            if (error.code() != std::errc::file_exists)
                throw;
        }
    }
    // Reached only after all numbered names from 1 to kMaxCandidates were taken.
    throw TransferError(TransferError::Kind::destinationRejected);
}

}  // namespace zephlora
