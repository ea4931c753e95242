#include "protocol/private_files.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/crypto.h"
#include "platform/files.h"
#include "protocol/names.h"

namespace zephlora::private_files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderName = "ZEPHLYN";

std::optional<fs::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

fs::path pathOf(std::string_view fileName) {
    // The names are our own constants; refusing anything else keeps a caller from ever reaching
    // outside the folder.
    if (!isValidName(fileName)) {
        throw std::invalid_argument("not a private file name: " + std::string(fileName));
    }
    return dataDirectory() / fs::path(std::string(fileName));
}

bool isMissing(const std::system_error& error) {
    return error.code() == std::errc::no_such_file_or_directory;
}

void restrictToOwner(const fs::path& path) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    if (ec) {
        throw std::system_error(ec, "Couldn\u2019t set the permissions of \u201c" +
                                        path.filename().string() + "\u201d");
    }
}

std::string hex(const crypto::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

}  // namespace

fs::path dataDirectory() {
    if (auto base = absoluteFromEnvironment("XDG_DATA_HOME"))
        return *base / kFolderName;
    if (auto home = absoluteFromEnvironment("HOME")) {
        return *home / ".local" / "share" / kFolderName;
    }
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "The folder for zephlora\u2019s data couldn\u2019t be found because "
                            "HOME isn\u2019t set to an absolute path");
}

std::optional<std::string> readPrivateFile(std::string_view fileName) {
    const fs::path path = pathOf(fileName);
    try {
        return files::readFile(path);
    } catch (const std::system_error& error) {
        if (isMissing(error))
            return std::nullopt;
        throw;
    }
}

void writePrivateFile(std::string_view fileName, std::string_view bytes) {
    const fs::path path = pathOf(fileName);
    files::createDirectories(path.parent_path(), 0700, true);
    files::writeFileAtomically(path, bytes, 0600);
    // The file is created 0600 already; this also undoes a umask that narrowed it further.
    restrictToOwner(path);
}

bool createPrivateFile(std::string_view fileName, std::string_view bytes) {
    const fs::path path = pathOf(fileName);
    const fs::path folder = path.parent_path();
    files::createDirectories(folder, 0700, true);
    // Complete the file under a name of its own, then move it into place only if nothing is
    // there: a concurrent creator either wins whole or loses whole.
    const fs::path temporary = folder / std::string(".")
                                            .append(fileName)
                                            .append(".")
                                            .append(hex(crypto::randomBytes(8)))
                                            .append(".new");
    try {
        files::writeFileAtomically(temporary, bytes, 0600);
        restrictToOwner(temporary);
        files::renameNoReplace(temporary, path);
    } catch (const std::system_error& error) {
        files::removeAllQuietly(temporary);
        if (error.code() == std::errc::file_exists)
            return false;
        throw;
    } catch (...) {
        files::removeAllQuietly(temporary);
        throw;
    }
    files::syncPath(folder);
    return true;
}

std::optional<ReceiverPairing> readPairingFile(std::string_view fileName) {
    std::optional<std::string> bytes = readPrivateFile(fileName);
    if (!bytes)
        return std::nullopt;
    return json::decodePairing(*bytes);
}

void writePairingFile(std::string_view fileName, const ReceiverPairing& pairing) {
    writePrivateFile(fileName, json::encode(pairing));
}

ReceiverPairing loadOrCreateOwnPairing() {
    // A second round only happens when another process created the file between our read and
    // our create; its pairing is then the one to use.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (std::optional<ReceiverPairing> existing = readPairingFile(kReceiverFile)) {
            return *existing;
        }
        ReceiverPairing created = ReceiverPairing::generate();
        if (createPrivateFile(kReceiverFile, json::encode(created)))
            return created;
    }
    // Created by someone else and gone again before we could read it.
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "\u201creceiver.json\u201d disappeared while it was being created");
}

}  // namespace zephlora::private_files
