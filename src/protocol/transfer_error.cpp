/*
 * Gives each TransferError kind one fixed user-facing sentence and makes what() return it. Every
 * text is a string literal or a string built once and kept for the life of the program. That keeps
 * the pointer from what() valid after the exception is gone.
 */
#include "protocol/transfer_error.h"

namespace zephlora {

namespace {
constexpr std::string_view kDisplayName = "zephlora";
}

std::string_view TransferError::description(Kind kind) noexcept {
    switch (kind) {
        case Kind::disconnected:
            return "The connection closed before the transfer finished.";
        case Kind::invalidPacket:
            return "zephlora received an invalid transfer.";
        case Kind::missingFile:
            return "zephlora couldn\u2019t open this file.";
        case Kind::tooLarge:
            return "An item can be up to 10 GB, with up to 50,000 files and subfolders.";
        case Kind::timedOut:
            return "The connection timed out. Keep both devices awake and try again.";
        case Kind::confirmationTimedOut:
            return "Save confirmation timed out. Check the receiving device before sending again.";
        case Kind::incomingInterrupted:
            return "An incoming transfer was interrupted. Send it again from the other device.";
        case Kind::destinationRejected:
            return "The receiving device couldn\u2019t save the file. Check its receive folder.";
        case Kind::unsupportedItem:
            return "Pick a regular file or a folder containing regular files. Symbolic links and "
                   "special files can\u2019t be sent.";
        case Kind::updateReceiver: {
            // Assembled around the product's display name so a rename touches one place.
            static const std::string text =
                std::string("Update ") + std::string(kDisplayName) +
                " on this computer to send folders or resume videos there.";
            return text;
        }
    }
    // Reached only by a Kind value outside the listed enumerators, such as one cast from an
    // integer; it reuses the invalidPacket text.
    return "zephlora received an invalid transfer.";
}

const char* TransferError::what() const noexcept {
    // Each view returned by description covers a whole literal or the whole static string, so
    // data() ends in a NUL as what() requires.
    return description(kind_).data();
}

}  // namespace zephlora
