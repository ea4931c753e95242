#include "protocol/outgoing_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/crypto.h"
#include "protocol/chunk_pipeline.h"
#include "protocol/transfer_error.h"
#include "protocol/wire_constants.h"

namespace zephlora::Transfer {

namespace fs = std::filesystem;

namespace {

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
    if (b < 1)
        return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    if (b > static_cast<std::int64_t>(kChunkSize)) {
        if (!state.pipeline)
            state.pipeline.emplace();
        state.pipeline->send(state.session, fd, url, b, state.timeout,
                             [&state, sentBefore](std::int64_t offset, std::size_t n) {
                                 reportProgress(state, sentBefore + offset, n);
                             });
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
        sendFileData(state, payload.url, payload.byteCount, 0);
    } else {
        std::int64_t sentBefore = 0;
        for (const auto& entry : *payload.entries) {
            session.sendSealed(json::encode(entry), options.frameTimeout);
            if (entry.byteCount) {
                fs::path file = payload.url;
                for (const auto& component : entry.path)
                    file /= component;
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
    if (!receipt.savedName)
        throw TransferError(TransferError::Kind::destinationRejected);
    return *receipt.savedName;
}

}  // namespace zephlora::Transfer
