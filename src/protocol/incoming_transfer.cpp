#include "protocol/incoming_transfer.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/owned_fd.h"
#include "platform/staging_lock.h"
#include "platform/sync_behind.h"
#include "protocol/chunk_pipeline.h"
#include "protocol/messages.h"
#include "protocol/names.h"
#include "protocol/transfer_error.h"
#include "protocol/uuid.h"
#include "protocol/wire_constants.h"

namespace zephlora::Transfer {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void invalidPacket() {
    throw TransferError(TransferError::Kind::invalidPacket);
}

[[noreturn]] void fileError(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Opens `relative` beneath `base` without ever following a symbolic link, so that nothing in
// the staging tree can point a write elsewhere.
int openBeneath(int base, const std::string& relative, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return static_cast<int>(fd);
    // Kernels before 5.6: every component was made by this transfer and checked by name.
    return ::openat(base, relative.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

std::string joined(const std::vector<std::string>& components, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out.push_back('/');
        out += components[i];
    }
    return out;
}

bool isConnectionFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransferError& e) {
        return e.kind() == TransferError::Kind::disconnected ||
               e.kind() == TransferError::Kind::timedOut;
    } catch (const tcp::ConnectionError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The first failure of the disk while an item arrives. The peer can only read a refusal at the
// position the protocol gives the receipt, after every frame it sends; so from then on the rest
// of the item is still read and authenticated, but nothing more is written, and the staging entry
// goes at once to give its space back.
class StorageFailure {
public:
    explicit StorageFailure(fs::path staged) : staged_(std::move(staged)) {}

    bool failed() const { return failure_ != nullptr; }
    void fail(std::exception_ptr failure) {
        if (failure_)
            return;
        failure_ = std::move(failure);
        files::removeAllQuietly(staged_);
    }
    // Runs one file-system step unless the disk already failed; its failure is kept, not thrown.
    template <typename Step>
    void attempt(Step step) {
        if (failed())
            return;
        try {
            step();
        } catch (const std::system_error&) {
            fail(std::current_exception());
        } catch (const TransferError& error) {
            if (error.kind() != TransferError::Kind::destinationRejected)
                throw;
            fail(std::current_exception());
        }
    }
    void rethrow() const {
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    fs::path staged_;
    std::exception_ptr failure_;
};

// Fills a new file from sealed chunks of exactly min(remaining, 262144) bytes. The file is on
// stable storage before this returns, or, when `behind` is given, once behind->finish() returns.
// Files of several chunks go through `pipeline`, which is started on first use. Once the disk
// has failed, the chunks are only read.
void receiveFileData(Session& session, int directory, const std::string& name,
                     std::int64_t byteCount, Timeout timeout,
                     std::optional<ChunkReceiver>& pipeline, StorageFailure& storage,
                     ByteCounter* received, files::SyncBehind* behind) {
    OwnedFd file;
    storage.attempt([&] {
        file = OwnedFd(openBeneath(directory, name, O_WRONLY | O_CREAT | O_EXCL, 0666));
        if (file.get() < 0)
            throw TransferError(TransferError::Kind::destinationRejected);
    });
    if (byteCount > static_cast<std::int64_t>(kChunkSize)) {
        if (!pipeline)
            pipeline.emplace();
        if (auto failure =
                pipeline->receive(session, file.get(), name, byteCount, timeout, received))
            storage.fail(std::move(failure));
    } else if (byteCount > 0) {
        const auto chunk = session.receiveSealed(timeout);
        if (chunk.size() != chunkLength(byteCount))
            invalidPacket();
        if (file.get() >= 0)
            storage.attempt([&] { writeChunk(file.get(), chunk, name); });
        if (received)
            received->fetch_add(static_cast<std::int64_t>(chunk.size()), std::memory_order_relaxed);
    }
    if (file.get() >= 0) {
        storage.attempt([&] {
            if (behind != nullptr) {
                behind->wrote(byteCount);
            } else if (::fsync(file.get()) < 0) {
                fileError(errno, "Cannot sync " + name);
            }
        });
    }
}

struct Staging {
    fs::path root;
    fs::path staged;
    int rootFd = -1;
};

std::optional<ReceivedFile> receiveItem(Session& session, const Header& header,
                                        const fs::path& shelfRoot, const PlaceItem& place,
                                        Timeout timeout, ByteCounter* received) {
    const std::string stagedName = ".zephlyn-" + Uuid::random().upper() + ".partial";
    const fs::path staged = shelfRoot / stagedName;
    StorageFailure storage(staged);
    OwnedFd root;
    storage.attempt([&] {
        files::createDirectories(shelfRoot, 0700, true);
        root = OwnedFd(::open(shelfRoot.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
        if (root.get() < 0)
            fileError(errno, "Cannot open " + shelfRoot.string());
    });

    // Held until the staging entry is gone, so that a receiver starting meanwhile leaves it be.
    std::optional<files::StagingLock> lock;
    storage.attempt([&] { lock.emplace(staged); });
    struct Cleanup {
        fs::path path;
        ~Cleanup() { files::removeAllQuietly(path); }
    } cleanup{staged};
    // Declared after the cleanup so that its workers are joined before the staging entry goes.
    std::optional<ChunkReceiver> pipeline;

    const bool isFolder = header.folderEntryCount.has_value();
    if (!isFolder) {
        receiveFileData(session, root.get(), stagedName, header.byteCount, timeout, pipeline,
                        storage, received, nullptr);
    } else {
        const std::int64_t count = *header.folderEntryCount;
        if (count < 0 || count > static_cast<std::int64_t>(kMaxEntries))
            invalidPacket();
        OwnedFd folder;
        storage.attempt([&] {
            if (::mkdirat(root.get(), stagedName.c_str(), 0700) < 0)
                fileError(errno, "Cannot create " + staged.string());
            folder = OwnedFd(openBeneath(root.get(), stagedName, O_DIRECTORY | O_RDONLY, 0));
            if (folder.get() < 0)
                fileError(errno, "Cannot open " + staged.string());
        });
        // Many small files: one file-system sync every few MiB instead of an fsync per file
        // and folder, and a last one before the receipt.
        std::optional<files::SyncBehind> behind;
        storage.attempt([&] { behind.emplace(staged.string()); });
        std::int64_t remaining = header.byteCount;
        if (count == 0 && remaining != 0)
            invalidPacket();
        for (std::int64_t i = 0; i < count; ++i) {
            const auto entry = json::decodeEntry(asText(session.receiveSealed(timeout)));
            if (!isValidPath(entry.path))
                invalidPacket();
            const std::string target = joined(entry.path, entry.path.size());
            struct stat existing {};
            if (!storage.failed() &&
                ::fstatat(folder.get(), target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                invalidPacket();
            }
            if (!entry.byteCount) {
                storage.attempt([&] {
                    const std::string parent = joined(entry.path, entry.path.size() - 1);
                    OwnedFd parentFd(parent.empty() ? ::dup(folder.get())
                                                    : openBeneath(folder.get(), parent,
                                                                  O_DIRECTORY | O_RDONLY, 0));
                    if (parentFd.get() < 0 ||
                        ::mkdirat(parentFd.get(), entry.path.back().c_str(), 0777) < 0) {
                        fileError(errno, "Cannot create folder " + target);
                    }
                    behind->wrote(0);
                });
            } else {
                const std::int64_t b = *entry.byteCount;
                if (b < 0 || b > remaining)
                    invalidPacket();
                receiveFileData(session, folder.get(), target, b, timeout, pipeline, storage,
                                received, behind ? &*behind : nullptr);
                remaining -= b;
            }
        }
        if (remaining != 0)
            invalidPacket();
        storage.attempt([&] { behind->finish(); });
    }
    // Every frame of the item has been read: the refusal now goes out where the peer reads it.
    storage.rethrow();

    ReceivedFile file;
    file.url = shelfRoot / safeItemName(header.name);
    file.edge = header.edge;
    file.isFolder = isFolder;
    file.playback = header.playback;
    file.url = place(staged, file);

    try {
        session.sendSealed(json::encode(Receipt{file.url.filename().string()}), timeout);
    } catch (...) {
        // The item is stored; a peer that left before the receipt does not undo that.
    }
    return file;
}

void checkHeader(const Header& header) {
    if (header.byteCount < 0 || header.byteCount > kMaxItemBytes)
        invalidPacket();
    if (header.name.size() > 255)
        invalidPacket();
    if (header.playback) {
        if (header.folderEntryCount)
            invalidPacket();
        if (header.playback->value < 0 || header.playback->timescale <= 0)
            invalidPacket();
    }
}

}  // namespace

std::optional<ReceivedFile> receiveTransfer(std::shared_ptr<tcp::Connection> connection,
                                            std::span<const std::uint8_t> ownSecret,
                                            const fs::path& shelfRoot, const PlaceItem& place,
                                            const IncomingOptions& options) {
    Channel channel(connection, options.stop);
    struct CancelAtEnd {
        Channel& channel;
        ~CancelAtEnd() { channel.cancel(); }
    } cancelAtEnd{channel};

    std::optional<Session> session;
    std::span<std::uint8_t> first;
    try {
        session.emplace(Session::startAsReceiver(
            channel, ownSecret, static_cast<bool>(options.previewConsumer), options.frameTimeout));
        first = session->receiveWholeSealed(options.firstFrameTimeout);
    } catch (...) {
        if (isConnectionFailure(std::current_exception()))
            return std::nullopt;
        throw;
    }
    if (options.admit && !options.admit())
        return std::nullopt;

    if (options.previewConsumer) {
        if (auto start = asPreviewStart(asText(first))) {
            receivePreview(*session, *start, options.previewConsumer, options.previewTimeout);
            return std::nullopt;
        }
    }
    const Header header = json::decodeHeader(asText(first));
    checkHeader(header);
    if (options.started)
        options.started(header.name, header.byteCount, header.folderEntryCount.has_value());

    try {
        return receiveItem(*session, header, shelfRoot, place, options.frameTimeout,
                           options.received.get());
    } catch (...) {
        const auto error = std::current_exception();
        try {
            session->sendSealed(json::encode(Receipt{}), options.frameTimeout);
        } catch (...) {
            // The peer may be gone already; the refusal is a courtesy.
        }
        if (isConnectionFailure(error)) {
            throw TransferError(TransferError::Kind::incomingInterrupted);
        }
        throw;
    }
}

}  // namespace zephlora::Transfer
