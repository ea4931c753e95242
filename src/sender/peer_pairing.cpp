/*
 * Checks pairing input and reads and writes the saved-peer files, turning every thrown exception
 * into an Outcome failure that carries its text. pairMac and pairWindows parse the code first,
 * then check the name where there is one, and only then compare against this computer's receiver
 * id before writing. selectMac and forgetSelectedMac only compute the next value and leave saving
 * to the caller.
 */
#include "sender/peer_pairing.h"

#include <exception>

#include <QString>
#include <QTextBoundaryFinder>

#include "protocol/private_files.h"

namespace zephlora::peer_pairing {

namespace {

// The finder starts at position 0 and only later boundaries are counted. A decomposed "e" plus
// accent counts as 1, and an empty string as 0.
std::size_t graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::size_t count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// This computer's own pairing id, when it has one; a read or decode failure throws.
std::optional<Uuid> ownPairingID() {
    // With no receiver file this yields nullopt, which never equals a parsed pairing id, so
    // pairing goes on.
    std::optional<ReceiverPairing> own =
        private_files::readPairingFile(private_files::kReceiverFile);
    if (!own)
        return std::nullopt;
    return own->id;
}

}  // namespace

std::optional<std::string> validMacName(std::string_view name) {
    // QString::trimmed() removes Unicode white space and line breaks, not just ASCII ones.
    const QString trimmed =
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).trimmed();
    const std::size_t length = graphemeCount(trimmed);
    // The length is counted on the trimmed text: "  Studio  " counts 6, and a name of only spaces
    // counts 0 and is refused.
    if (length == 0 || length > kMaxMacNameLength)
        return std::nullopt;
    return trimmed.toStdString();
}

Outcome<MacConnections> loadConnections() {
    try {
        return Outcome<MacConnections>::success(readMacConnectionsFile());
    } catch (const std::exception& error) {
        return Outcome<MacConnections>::failure(error.what());
    }
}

Outcome<std::optional<ReceiverPairing>> loadWindowsPairing() {
    using Result = Outcome<std::optional<ReceiverPairing>>;
    try {
        return Result::success(private_files::readPairingFile(private_files::kWindowsFile));
    } catch (const std::exception& error) {
        return Result::failure(error.what());
    }
}

Outcome<MacConnections> saveConnections(const MacConnections& connections) {
    try {
        writeMacConnectionsFile(connections);
    } catch (const std::exception& error) {
        return Outcome<MacConnections>::failure(error.what());
    }
    return Outcome<MacConnections>::success(connections);
}

Outcome<MacConnections> pairMac(const MacConnections& current, std::string_view name,
                                std::string_view code) {
    using Result = Outcome<MacConnections>;
    std::optional<ReceiverPairing> pairing = ReceiverPairing::parse(code);
    if (!pairing)
        return Result::failure(std::string(kBadMacCode));
    std::optional<std::string> trimmedName = validMacName(name);
    if (!trimmedName)
        return Result::failure(std::string(kBadMacName));
    // The own-code check reads the receiver file, so it runs last; a bad code or name is refused
    // without touching disk.
    try {
        if (ownPairingID() == pairing->id)
            return Result::failure(std::string(kOwnMacCode));
    } catch (const std::exception& error) {
        return Result::failure(error.what());
    }
    MacConnections next = current;
    next.remember(SavedMac{std::move(*trimmedName), std::move(*pairing)});
    // The result is the saved value, so a write failure returns its text and the caller keeps
    // `current`.
    return saveConnections(next);
}

Outcome<ReceiverPairing> pairWindows(std::string_view code) {
    using Result = Outcome<ReceiverPairing>;
    std::optional<ReceiverPairing> pairing = ReceiverPairing::parse(code);
    if (!pairing)
        return Result::failure(std::string(kBadWindowsCode));
    try {
        if (ownPairingID() == pairing->id)
            return Result::failure(std::string(kOwnWindowsCode));
        // The pairing file is written only once the code is known not to be this computer's own.
        private_files::writePairingFile(private_files::kWindowsFile, *pairing);
    } catch (const std::exception& error) {
        return Result::failure(error.what());
    }
    return Result::success(std::move(*pairing));
}

std::optional<MacConnections> selectMac(const MacConnections& current, const Uuid& id) {
    // An id that is already selected returns before copying. Otherwise the copy is compared after
    // select, so a select that changes nothing also yields nullopt.
    if (current.selectedID == id)
        return std::nullopt;
    MacConnections next = current;
    next.select(id);
    if (next == current)
        return std::nullopt;
    return next;
}

std::optional<MacConnections> forgetSelectedMac(const MacConnections& current) {
    // Nothing selected means nothing to forget; the caller then writes nothing.
    if (current.selected() == nullptr)
        return std::nullopt;
    MacConnections next = current;
    next.forgetSelected();
    return next;
}

}  // namespace zephlora::peer_pairing
