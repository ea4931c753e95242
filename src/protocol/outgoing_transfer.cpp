#include "protocol/outgoing_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/crypto.h"
#include "platform/owned_fd.h"
#include "protocol/chunk_pipeline.h"
#include "protocol/messages.h"
#include "protocol/transfer_error.h"
#include "protocol/wire_constants.h"

namespace zephlora::Transfer {

namespace fs = std::filesystem;

namespace {

// How far ahead of the file being sent the kernel is asked to read.
constexpr std::int64_t kReadAheadBytes = 8 << 20;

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

// Where the file of a folder entry lies beneath the folder `root`.
fs::path entryUrl(const fs::path& root, const TransferPayload::Entry& entry) {
    fs::path url = root;
    for (const auto& component : entry.path)
        url /= component;
    return url;
}

// An open file of the item, or why it could not be opened.
struct OpenFile {
    OwnedFd fd;
    int error = 0;
};

OpenFile openForSending(const fs::path& url, std::int64_t size) {
    OpenFile file;
    file.fd = OwnedFd(::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.fd) {
        file.error = errno;
    } else if (size > 0) {
        // Read-ahead starts now, while the files before this one are still being sent.
        ::posix_fadvise(file.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        ::posix_fadvise(file.fd.get(), 0, std::min<std::int64_t>(size, kReadAheadBytes),
                        POSIX_FADV_WILLNEED);
    }
    return file;
}

// Opens the files of a folder some way ahead of the one being sent and asks the kernel to read
// them in, so that a folder of many small files on a disk is not read one seek at a time between
// frames. A file that cannot be opened fails the transfer only when its turn comes.
class ReadAhead {
public:
    ReadAhead(const fs::path& root, const std::vector<TransferPayload::Entry>& entries)
        : root_(root), entries_(entries) {}

    OpenFile take(std::size_t index) {
        while (next_ <= index ||
               (window_.size() < kFiles && bytes_ < kReadAheadBytes && next_ < entries_.size())) {
            const auto& entry = entries_[next_];
            if (entry.byteCount) {
                window_.emplace_back(next_,
                                     openForSending(entryUrl(root_, entry), *entry.byteCount));
                bytes_ += std::min<std::int64_t>(*entry.byteCount, kReadAheadBytes);
            }
            ++next_;
        }
        while (!window_.empty() && window_.front().first < index)
            dropFront();
        if (window_.empty() || window_.front().first != index)
            return {};
        OpenFile file = std::move(window_.front().second);
        dropFront();
        return file;
    }

private:
    static constexpr std::size_t kFiles = 64;

    void dropFront() {
        const auto& entry = entries_[window_.front().first];
        bytes_ -= std::min<std::int64_t>(entry.byteCount.value_or(0), kReadAheadBytes);
        window_.pop_front();
    }

    const fs::path& root_;
    const std::vector<TransferPayload::Entry>& entries_;
    std::size_t next_ = 0;
    std::deque<std::pair<std::size_t, OpenFile>> window_;
    std::int64_t bytes_ = 0;
};

// Streams one file: a file of one chunk straight through the session's sealing buffer, a larger
// one through the pipeline, which is started on first use.
void sendFileData(SendState& state, OpenFile file, const fs::path& url, std::int64_t b,
                  std::int64_t sentBefore) {
    if (!file.fd) {
        throw std::system_error(file.error, std::generic_category(), "Cannot open " + url.string());
    }
    if (b < 1)
        return;
    if (b > static_cast<std::int64_t>(kChunkSize)) {
        if (!state.pipeline)
            state.pipeline.emplace();
        state.pipeline->send(state.session, file.fd.get(), url, b, state.timeout,
                             [&state, sentBefore](std::int64_t offset, std::size_t n) {
                                 reportProgress(state, sentBefore + offset, n);
                             });
        return;
    }
    const std::size_t n = chunkLength(b);
    readChunk(file.fd.get(), state.session.plaintextBuffer().first(n), 0, url);
    state.session.sendSealedInPlace(n, state.timeout);
    reportProgress(state, sentBefore, n);
}

Receipt decodeReceipt(std::span<const std::uint8_t> plaintext) {
    return json::decodeReceipt(asText(plaintext));
}

// A receiver that fails mid-item may seal its refusal {} at the position it had reached, which is
// behind this side's count when frames were still in flight. A frame that does not open at the
// receipt's own position is therefore also tried at every earlier position after the header: if
// it is a refusal there, it is read as the refusal it is, not as a failed authentication. Only
// the receiver's key can seal a frame that opens at all, so nothing can be forged this way.
Receipt receiveReceipt(Session& session, Timeout timeout) {
    std::vector<std::uint8_t> buffer(Channel::maxFrameSize);
    const std::span<std::uint8_t> box = session.receiveBox(buffer, timeout);
    const std::vector<std::uint8_t> sealed(box.begin(), box.end());
    try {
        const Receipt receipt = decodeReceipt(session.openAt(session.sequence(), box));
        session.countOpened(1);
        return receipt;
    } catch (const crypto::CipherError&) {
        const std::exception_ptr failure = std::current_exception();
        std::vector<std::uint8_t> attempt;
        for (std::uint64_t position = session.sequence(); position-- > 1;) {
            attempt = sealed;  // opening works in place
            std::span<std::uint8_t> plaintext;
            try {
                plaintext = session.openAt(position, attempt);
            } catch (const crypto::CipherError&) {
                continue;
            }
            try {
                if (!decodeReceipt(plaintext).savedName)
                    return Receipt{};
            } catch (const JsonDecodeError&) {
            }
            break;  // opened, but not as a refusal
        }
        std::rethrow_exception(failure);
    }
}

}  // namespace

std::string sendTransfer(const TransferPayload& payload, const std::string& name, SendEdge edge,
                         const std::optional<PlaybackPosition>& playback,
                         const tcp::Endpoint& endpoint, std::span<const std::uint8_t> secret,
                         const Progress& progress, const OutgoingOptions& options) {
    const bool isFolder = payload.entries.has_value();
    if (isFolder && playback)
        throw TransferError(TransferError::Kind::unsupportedItem);

    std::shared_ptr<tcp::Connection> connection;
    try {
        connection = tcp::Connection::connect(endpoint.host, endpoint.port, options.frameTimeout,
                                              false, options.stop);
    } catch (const tcp::ConnectionError& e) {
        if (e.code().value() == ETIMEDOUT)
            throw TransferError(TransferError::Kind::timedOut);
        throw;
    }
    if (options.connected)
        options.connected();
    Channel channel(connection, options.stop);
    struct CancelAtEnd {
        Channel& channel;
        ~CancelAtEnd() { channel.cancel(); }
    } cancelAtEnd{channel};

    Session session = Session::startAsSender(channel, secret, options.challengeTimeout);
    if (options.handshaken)
        options.handshaken();
    const bool protocol2 = hasTag(session.challenge(), kTagProtocol2);
    const bool needsProtocol2 = isFolder || playback.has_value() || !isHorizontal(edge);
    if (needsProtocol2 && !protocol2)
        throw TransferError(TransferError::Kind::updateReceiver);

    Header header;
    header.name = name;
    header.byteCount = payload.byteCount;
    header.edge = edge;
    if (isFolder)
        header.folderEntryCount = static_cast<std::int64_t>(payload.entries->size());
    header.playback = playback;
    session.sendSealed(json::encode(header), options.frameTimeout);

    std::optional<ChunkSender> pipeline;
    SendState state{session, payload.byteCount, progress, options.frameTimeout, pipeline};
    if (!isFolder) {
        sendFileData(state, openForSending(payload.url, payload.byteCount), payload.url,
                     payload.byteCount, 0);
    } else {
        std::int64_t sentBefore = 0;
        ReadAhead ahead(payload.url, *payload.entries);
        for (std::size_t i = 0; i < payload.entries->size(); ++i) {
            const auto& entry = (*payload.entries)[i];
            session.sendSealed(json::encode(entry), options.frameTimeout);
            if (entry.byteCount) {
                sendFileData(state, ahead.take(i), entryUrl(payload.url, entry), *entry.byteCount,
                             sentBefore);
                sentBefore += *entry.byteCount;
            }
        }
    }

    Receipt receipt;
    try {
        receipt = receiveReceipt(session, options.receiptTimeout);
    } catch (const TransferError& e) {
        if (e.kind() == TransferError::Kind::timedOut) {
            throw TransferError(TransferError::Kind::confirmationTimedOut);
        }
        throw;
    }
    if (!receipt.savedName)
        throw TransferError(TransferError::Kind::destinationRejected);
    return *receipt.savedName;
}

}  // namespace zephlora::Transfer
