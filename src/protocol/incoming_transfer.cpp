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
#include "protocol/messages.h"
#include "protocol/names.h"
#include "protocol/transfer_error.h"
#include "protocol/uuid.h"

namespace zephlora::Transfer {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void invalidPacket() {
    throw TransferError(TransferError::Kind::invalidPacket);
}

[[noreturn]] void fileError(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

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

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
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

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::string& name) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fileError(errno, "Cannot write " + name);
        }
        written += static_cast<std::size_t>(n);
    }
}

// Keeps the socket, the cipher and the disk busy at once for files of several chunks: the
// transfer's thread receives frames into a ring of buffers, two workers open them in place, and
// each worker writes its chunk once the chunks before it are written. The first frame that fails
// in stream order ends the file as if the frames were handled one at a time: nothing after it is
// written, a frame of the wrong size is the last one read, and the session counts the same
// frames.
class ChunkReceiver {
public:
    ChunkReceiver() {
        for (auto& slot : slots_) {
            slot.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(Channel::maxFrameSize);
        }
        try {
            for (unsigned i = 0; i < kWorkers; ++i)
                workers_.emplace_back([this] { work(); });
            workers_.emplace_back([this] { syncData(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~ChunkReceiver() { stop(); }
    ChunkReceiver(const ChunkReceiver&) = delete;
    ChunkReceiver& operator=(const ChunkReceiver&) = delete;

    void receive(Session& session, int fd, const std::string& name, std::int64_t byteCount,
                 Timeout timeout, ByteCounter* received) {
        {
            std::lock_guard lock(mutex_);
            received_ = received;
            session_ = &session;
            base_ = session.sequence();
            fd_ = fd;
            name_ = &name;
            handed_ = claimed_ = done_ = opened_ = 0;
            failure_ = nullptr;
            written_ = flushed_ = synced_ = 0;
        }
        std::int64_t remaining = byteCount;
        for (std::uint64_t index = 0; remaining > 0; ++index) {
            Slot& slot = slots_[index % kSlots];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return failure_ || index - done_ < kSlots; });
                if (failure_)
                    break;
            }
            slot.expected = chunkLength(remaining);
            bool last = false;
            try {
                slot.length =
                    session.receiveBox({slot.buffer.get(), Channel::maxFrameSize}, timeout).size();
                last = slot.length != slot.expected + crypto::kSealOverhead;
            } catch (...) {
                slot.error = std::current_exception();
                last = true;
            }
            {
                std::lock_guard lock(mutex_);
                ++handed_;
            }
            changed_.notify_all();
            if (last)
                break;
            remaining -= static_cast<std::int64_t>(slot.expected);
        }
        std::exception_ptr failure;
        std::uint64_t opened = 0;
        {
            std::unique_lock lock(mutex_);
            // The caller closes the file once this returns: no sync may be running or pending.
            changed_.wait(lock, [&] { return done_ == handed_ && !syncing_; });
            syncWanted_ = false;
            failure = failure_ ? failure_ : syncFailure_;
            syncFailure_ = nullptr;
            opened = opened_;
            session_ = nullptr;
            fd_ = -1;
        }
        session.countOpened(opened);
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    static constexpr std::size_t kSlots = 8;
    static constexpr unsigned kWorkers = 2;
    // Writeback starts every few MiB, and every few tens of MiB a data sync on a thread of its
    // own makes them durable while the following frames are written: a disk that caches writes
    // (a virtual disk, a drive's write cache) would otherwise only be flushed by the final
    // fsync, after the last frame.
    static constexpr std::int64_t kWritebackStep = 8 << 20;
    static constexpr std::int64_t kSyncStep = 64 << 20;

    struct Slot {
        std::unique_ptr<std::uint8_t[]> buffer;
        std::size_t length = 0;
        std::size_t expected = 0;
        std::exception_ptr error;  // the frame could not be received
    };

    void stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
        }
        changed_.notify_all();
        for (auto& worker : workers_)
            worker.join();
        workers_.clear();
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return shutdown_ || claimed_ < handed_; });
            if (claimed_ == handed_)
                return;
            const std::uint64_t index = claimed_++;
            Slot& slot = slots_[index % kSlots];
            const bool skip = failure_ != nullptr;
            lock.unlock();

            std::exception_ptr error = std::exchange(slot.error, nullptr);
            std::span<std::uint8_t> chunk;
            bool opened = false;
            if (!error && !skip) {
                try {
                    chunk = session_->openAt(base_ + index, {slot.buffer.get(), slot.length});
                    opened = true;
                    if (chunk.size() != slot.expected)
                        invalidPacket();
                } catch (...) {
                    error = std::current_exception();
                }
            }

            lock.lock();
            changed_.wait(lock, [&] { return done_ == index; });
            if (!failure_) {
                if (opened)
                    ++opened_;
                if (!error) {
                    // Writes happen one at a time, in order: this worker holds the turn.
                    lock.unlock();
                    try {
                        write(chunk);
                    } catch (...) {
                        error = std::current_exception();
                    }
                    lock.lock();
                }
                if (error)
                    failure_ = error;
            }
            ++done_;
            changed_.notify_all();
        }
    }

    void write(std::span<const std::uint8_t> chunk) {
        writeAll(fd_, chunk, *name_);
        written_ += static_cast<std::int64_t>(chunk.size());
        if (received_)
            received_->fetch_add(static_cast<std::int64_t>(chunk.size()),
                                 std::memory_order_relaxed);
        if (written_ - flushed_ >= kWritebackStep) {
            // Only a hint to start writing back; errors surface at the next data sync.
            ::sync_file_range(fd_, flushed_, written_ - flushed_, SYNC_FILE_RANGE_WRITE);
            flushed_ = written_;
        }
        if (written_ - synced_ >= kSyncStep) {
            synced_ = written_;
            {
                std::lock_guard lock(mutex_);
                syncWanted_ = true;
            }
            changed_.notify_all();
        }
    }

    void syncData() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return shutdown_ || syncWanted_; });
            if (shutdown_)
                return;
            syncWanted_ = false;
            syncing_ = true;
            const int fd = fd_;
            const std::string* name = name_;  // both stay valid until syncing_ is false again
            lock.unlock();
            int result;
            do {
                result = ::fdatasync(fd);
            } while (result < 0 && errno == EINTR);
            // A failed sync has consumed the error the final fsync would have reported.
            std::exception_ptr error;
            if (result < 0 && errno != EINVAL) {
                const int code = errno;
                try {
                    fileError(code, "Cannot sync " + *name);
                } catch (...) {
                    error = std::current_exception();  // also when building the message failed
                }
            }
            lock.lock();
            syncing_ = false;
            if (error && !syncFailure_)
                syncFailure_ = error;
            changed_.notify_all();
        }
    }

    std::array<Slot, kSlots> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // The file being received; set while receive() runs.
    const Session* session_ = nullptr;
    std::uint64_t base_ = 0;
    int fd_ = -1;
    const std::string* name_ = nullptr;
    ByteCounter* received_ = nullptr;
    // Frames by position in the file: received, taken by a worker, past their turn to write.
    std::uint64_t handed_ = 0;
    std::uint64_t claimed_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t opened_ = 0;  // opened in order before the first failure
    std::exception_ptr failure_;
    // Touched only by the worker holding the turn.
    std::int64_t written_ = 0;
    std::int64_t flushed_ = 0;
    std::int64_t synced_ = 0;  // written when the last data sync was asked for
    // The data sync thread: asked for, running, and its first failure for this file.
    bool syncWanted_ = false;
    bool syncing_ = false;
    std::exception_ptr syncFailure_;
    bool shutdown_ = false;
    std::vector<std::thread> workers_;
};

// Fills a new file from sealed chunks of exactly min(remaining, 262144) bytes; the file is on
// stable storage before this returns. Files of several chunks go through `pipeline`, which is
// started on first use.
void receiveFileData(Session& session, int directory, const std::string& name,
                     std::int64_t byteCount, Timeout timeout,
                     std::optional<ChunkReceiver>& pipeline, ByteCounter* received) {
    Fd file(openBeneath(directory, name, O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (file.get() < 0) {
        throw TransferError(TransferError::Kind::destinationRejected);
    }
    if (byteCount > static_cast<std::int64_t>(kChunkSize)) {
        if (!pipeline)
            pipeline.emplace();
        pipeline->receive(session, file.get(), name, byteCount, timeout, received);
    } else if (byteCount > 0) {
        const auto chunk = session.receiveSealed(timeout);
        if (chunk.size() != chunkLength(byteCount))
            invalidPacket();
        writeAll(file.get(), chunk, name);
        if (received)
            received->fetch_add(static_cast<std::int64_t>(chunk.size()), std::memory_order_relaxed);
    }
    if (::fsync(file.get()) < 0)
        fileError(errno, "Cannot sync " + name);
}

struct Staging {
    fs::path root;
    fs::path staged;
    int rootFd = -1;
};

std::optional<ReceivedFile> receiveItem(Session& session, const Header& header,
                                        const fs::path& shelfRoot, const PlaceItem& place,
                                        Timeout timeout, ByteCounter* received) {
    files::createDirectories(shelfRoot, 0700, true);
    const std::string stagedName = ".zephlyn-" + Uuid::random().upper() + ".partial";
    const fs::path staged = shelfRoot / stagedName;
    Fd root(::open(shelfRoot.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (root.get() < 0)
        fileError(errno, "Cannot open " + shelfRoot.string());

    struct Cleanup {
        fs::path path;
        ~Cleanup() { files::removeAllQuietly(path); }
    } cleanup{staged};
    // Declared after the cleanup so that its workers are joined before the staging entry goes.
    std::optional<ChunkReceiver> pipeline;

    const bool isFolder = header.folderEntryCount.has_value();
    if (!isFolder) {
        receiveFileData(session, root.get(), stagedName, header.byteCount, timeout, pipeline,
                        received);
    } else {
        const std::int64_t count = *header.folderEntryCount;
        if (count < 0 || count > static_cast<std::int64_t>(kMaxEntries))
            invalidPacket();
        if (::mkdirat(root.get(), stagedName.c_str(), 0700) < 0) {
            fileError(errno, "Cannot create " + staged.string());
        }
        Fd folder(openBeneath(root.get(), stagedName, O_DIRECTORY | O_RDONLY, 0));
        if (folder.get() < 0)
            fileError(errno, "Cannot open " + staged.string());
        std::vector<std::string> createdFolders;
        std::int64_t remaining = header.byteCount;
        if (count == 0 && remaining != 0)
            invalidPacket();
        for (std::int64_t i = 0; i < count; ++i) {
            const auto entry = json::decodeEntry(asText(session.receiveSealed(timeout)));
            if (!isValidPath(entry.path))
                invalidPacket();
            const std::string target = joined(entry.path, entry.path.size());
            struct stat existing {};
            if (::fstatat(folder.get(), target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                invalidPacket();
            }
            if (!entry.byteCount) {
                const std::string parent = joined(entry.path, entry.path.size() - 1);
                Fd parentFd(parent.empty()
                                ? ::dup(folder.get())
                                : openBeneath(folder.get(), parent, O_DIRECTORY | O_RDONLY, 0));
                if (parentFd.get() < 0 ||
                    ::mkdirat(parentFd.get(), entry.path.back().c_str(), 0777) < 0) {
                    fileError(errno, "Cannot create folder " + target);
                }
                createdFolders.push_back(target);
            } else {
                const std::int64_t b = *entry.byteCount;
                if (b < 0 || b > remaining)
                    invalidPacket();
                receiveFileData(session, folder.get(), target, b, timeout, pipeline, received);
                remaining -= b;
            }
        }
        if (remaining != 0)
            invalidPacket();
        // New folder entries become durable with an fsync of each folder.
        for (const auto& path : createdFolders) {
            Fd fd(openBeneath(folder.get(), path, O_DIRECTORY | O_RDONLY, 0));
            if (fd.get() < 0 || ::fsync(fd.get()) < 0)
                fileError(errno, "Cannot sync " + path);
        }
        if (::fsync(folder.get()) < 0)
            fileError(errno, "Cannot sync " + staged.string());
    }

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
        first = session->receiveSealed(options.frameTimeout);
    } catch (...) {
        if (isConnectionFailure(std::current_exception()))
            return std::nullopt;
        throw;
    }

    // Live previews are recognised here once this computer can show them; until then a
    // receiver offers no preview tag and the first message must be a header.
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
