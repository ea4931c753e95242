#include "protocol/outgoing_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "protocol/incoming_transfer.h"
#include "protocol/transfer_error.h"

namespace zephlora::Transfer {

namespace fs = std::filesystem;

namespace {

class ChunkSender;

struct SendState {
    Session& session;
    std::int64_t total;
    const Progress& progress;
    Timeout timeout;
    std::optional<ChunkSender>& pipeline;
};

void reportProgress(SendState& state, std::int64_t before, std::size_t n) {
    const std::int64_t after = before + static_cast<std::int64_t>(n);
    if (state.progress && state.total > 0 &&
        before * 100 / state.total != after * 100 / state.total) {
        state.progress(static_cast<int>(after * 100 / state.total));
    }
}

// Reads exactly out.size() bytes at `offset`; a file that ends first shrank since it was staged.
void readChunk(int fd, std::span<std::uint8_t> out, std::int64_t offset, const fs::path& url) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = ::pread(fd, out.data() + got, out.size() - got,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "Cannot read " + url.string());
        }
        if (r == 0)
            throw TransferError(TransferError::Kind::missingFile);
        got += static_cast<std::size_t>(r);
    }
}

// Keeps the disk, the cipher and the socket busy at once for files of several chunks: two
// workers read and seal chunks ahead into a ring of frame buffers (the position of every frame
// is known in advance, as frames leave strictly in order), and the transfer's thread sends them
// in order. A chunk that cannot be read or sealed fails the transfer when its turn to be sent
// comes, after every chunk before it went out, as if the file were read one chunk at a time.
class ChunkSender {
public:
    ChunkSender() {
        for (auto& slot : slots_) {
            slot.box = std::make_unique_for_overwrite<std::uint8_t[]>(Channel::maxFrameSize);
        }
        try {
            for (unsigned i = 0; i < kWorkers; ++i)
                workers_.emplace_back([this] { work(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~ChunkSender() { stop(); }
    ChunkSender(const ChunkSender&) = delete;
    ChunkSender& operator=(const ChunkSender&) = delete;

    void send(SendState& state, int fd, const fs::path& url, std::int64_t b,
              std::int64_t sentBefore) {
        {
            std::lock_guard lock(mutex_);
            session_ = &state.session;
            base_ = state.session.sequence();
            fd_ = fd;
            url_ = &url;
            size_ = b;
            chunks_ = static_cast<std::uint64_t>((b + kChunkSize - 1) / kChunkSize);
            claimed_ = released_ = 0;
        }
        changed_.notify_all();

        std::exception_ptr failure;
        try {
            for (std::uint64_t index = 0; index < chunks_; ++index) {
                Slot& slot = slots_[index % kSlots];
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return slot.ready; });
                }
                if (slot.error)
                    std::rethrow_exception(slot.error);
                state.session.sendSealedBox(base_ + index, {slot.box.get(), slot.length},
                                            state.timeout);
                {
                    std::lock_guard lock(mutex_);
                    slot.ready = false;
                    ++released_;
                }
                changed_.notify_all();
                const auto offset = static_cast<std::int64_t>(index * kChunkSize);
                reportProgress(state, sentBefore + offset, chunkLength(b - offset));
            }
        } catch (...) {
            failure = std::current_exception();
        }

        // No worker may touch the file or the session once this returns.
        {
            std::unique_lock lock(mutex_);
            chunks_ = claimed_;
            changed_.wait(lock, [&] { return busy_ == 0; });
            for (auto& slot : slots_) {
                slot.ready = false;
                slot.error = nullptr;
            }
            chunks_ = claimed_ = released_ = 0;
            session_ = nullptr;
        }
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    static constexpr std::size_t kSlots = 8;
    static constexpr unsigned kWorkers = 2;

    struct Slot {
        std::unique_ptr<std::uint8_t[]> box;
        std::size_t length = 0;
        bool ready = false;
        std::exception_ptr error;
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
            changed_.wait(lock, [&] {
                return shutdown_ || (claimed_ < chunks_ && claimed_ - released_ < kSlots);
            });
            if (shutdown_)
                return;
            const std::uint64_t index = claimed_++;
            ++busy_;
            lock.unlock();

            Slot& slot = slots_[index % kSlots];
            std::exception_ptr error;
            try {
                const auto offset = static_cast<std::int64_t>(index * kChunkSize);
                const std::size_t n = chunkLength(size_ - offset);
                const std::span<std::uint8_t> box(slot.box.get(), n + crypto::kSealOverhead);
                readChunk(fd_, box.subspan(crypto::kNonceSize, n), offset, *url_);
                session_->sealAt(base_ + index, box);
                slot.length = box.size();
            } catch (...) {
                error = std::current_exception();
            }

            lock.lock();
            slot.error = error;
            slot.ready = true;
            --busy_;
            changed_.notify_all();
        }
    }

    std::array<Slot, kSlots> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // The file being sent; set while send() runs.
    const Session* session_ = nullptr;
    std::uint64_t base_ = 0;
    int fd_ = -1;
    const fs::path* url_ = nullptr;
    std::int64_t size_ = 0;
    std::uint64_t chunks_ = 0;
    std::uint64_t claimed_ = 0;   // chunks taken by a worker
    std::uint64_t released_ = 0;  // chunks sent, their slots free again
    unsigned busy_ = 0;           // workers reading or sealing a chunk
    bool shutdown_ = false;
    std::vector<std::thread> workers_;
};

// Streams one file: a file of one chunk straight through the session's sealing buffer, a larger
// one through the pipeline, which is started on first use.
void sendFileData(SendState& state, const fs::path& url, std::int64_t b, std::int64_t sentBefore) {
    const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot open " + url.string());
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    if (b < 1) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    if (b > static_cast<std::int64_t>(kChunkSize)) {
        if (!state.pipeline)
            state.pipeline.emplace();
        state.pipeline->send(state, fd, url, b, sentBefore);
        return;
    }
    const std::size_t n = chunkLength(b);
    readChunk(fd, state.session.plaintextBuffer().first(n), 0, url);
    state.session.sendSealedInPlace(n, state.timeout);
    reportProgress(state, sentBefore, n);
}

}  // namespace

std::string sendTransfer(const TransferPayload& payload, const std::string& name, SendEdge edge,
                         const std::optional<PlaybackPosition>& playback,
                         const tcp::Endpoint& endpoint, std::span<const std::uint8_t> secret,
                         const Progress& progress, const OutgoingOptions& options) {
    const bool isFolder = payload.entries.has_value();
    if (isFolder && playback) throw TransferError(TransferError::Kind::unsupportedItem);

    std::shared_ptr<tcp::Connection> connection;
    try {
        connection = tcp::Connection::connect(endpoint.host, endpoint.port, options.frameTimeout,
                                              false, options.stop);
    } catch (const tcp::ConnectionError& e) {
        if (e.code().value() == ETIMEDOUT) throw TransferError(TransferError::Kind::timedOut);
        throw;
    }
    if (options.connected) options.connected();
    Channel channel(connection, options.stop);
    struct CancelAtEnd {
        Channel& channel;
        ~CancelAtEnd() { channel.cancel(); }
    } cancelAtEnd{channel};

    Session session = Session::startAsSender(channel, secret, options.challengeTimeout);
    if (options.handshaken) options.handshaken();
    const bool protocol2 = hasTag(session.challenge(), kTagProtocol2);
    const bool needsProtocol2 = isFolder || playback.has_value() || !isHorizontal(edge);
    if (needsProtocol2 && !protocol2) throw TransferError(TransferError::Kind::updateReceiver);

    Header header;
    header.name = name;
    header.byteCount = payload.byteCount;
    header.edge = edge;
    if (isFolder) header.folderEntryCount = static_cast<std::int64_t>(payload.entries->size());
    header.playback = playback;
    session.sendSealed(json::encode(header), options.frameTimeout);

    std::optional<ChunkSender> pipeline;
    SendState state{session, payload.byteCount, progress, options.frameTimeout, pipeline};
    if (!isFolder) {
        sendFileData(state, payload.url, payload.byteCount, 0);
    } else {
        std::int64_t sentBefore = 0;
        for (const auto& entry : *payload.entries) {
            session.sendSealed(json::encode(entry), options.frameTimeout);
            if (entry.byteCount) {
                fs::path file = payload.url;
                for (const auto& component : entry.path) file /= component;
                sendFileData(state, file, *entry.byteCount, sentBefore);
                sentBefore += *entry.byteCount;
            }
        }
    }

    Receipt receipt;
    try {
        const auto plaintext = session.receiveSealed(options.receiptTimeout);
        receipt = json::decodeReceipt(
            std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    } catch (const TransferError& e) {
        if (e.kind() == TransferError::Kind::timedOut) {
            throw TransferError(TransferError::Kind::confirmationTimedOut);
        }
        throw;
    }
    if (!receipt.savedName) throw TransferError(TransferError::Kind::destinationRejected);
    return *receipt.savedName;
}

}  // namespace zephlora::Transfer
