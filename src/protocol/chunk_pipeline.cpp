/*
 * Splits a file into chunks that a pool of workers reads and seals (sender) or opens and writes
 * (receiver), while one transfer thread moves the frames over the session in order. Both sides
 * share a ring of kSlots buffers, indexed by chunk number modulo kSlots and guarded by one mutex.
 * Counters in the ring keep the network at most kSlots frames ahead of the workers. Each chunk
 * uses sequence base_ + index, with base_ taken from the session when the call starts. The
 * receiver also runs a sync thread that calls fdatasync each time completed writes cross
 * kSyncStep, and receive() waits for every worker and any sync before it returns.
 */
#include "protocol/chunk_pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/crypto.h"
#include "platform/owned_fd.h"
#include "protocol/transfer_error.h"
#include "protocol/wire_constants.h"

namespace zephlora::Transfer {

namespace fs = std::filesystem;

// pread works at an absolute offset, so workers share fd without a file position; a 0 return means
// the file ended before the chunk did, reported as missingFile.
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

void writeChunk(int fd, std::span<const std::uint8_t> bytes, const std::string& name) {
    // A nonzero result from writeAll is taken as the errno value of the thrown error.
    if (const int error = writeAll(fd, bytes.data(), bytes.size()))
        throw std::system_error(error, std::generic_category(), "Cannot write " + name);
}

void writeChunkAt(int fd, std::span<const std::uint8_t> bytes, std::int64_t offset,
                  const std::string& name) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "Cannot write " + name);
        }
        done += static_cast<std::size_t>(n);
    }
}

ChunkSender::ChunkSender() {
    for (auto& slot : slots_) {
        // Each slot gets one frame-sized buffer up front, reused for every chunk that maps to it.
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

ChunkSender::~ChunkSender() {
    stop();
}

void ChunkSender::send(Session& session, int fd, const fs::path& url, std::int64_t b,
                       Timeout timeout, const Sent& sent) {
    {
        std::lock_guard lock(mutex_);
        session_ = &session;
        base_ = session.sequence();
        fd_ = fd;
        url_ = &url;
        size_ = b;
        // Rounds up: b = 2 * kChunkSize + 1 gives 3 chunks, and b = 0 gives none, so the loop
        // below is skipped.
        chunks_ = static_cast<std::uint64_t>((b + kChunkSize - 1) / kChunkSize);
        claimed_ = released_ = 0;
    }
    freed_.notify_all();

    std::exception_ptr failure;
    try {
        for (std::uint64_t index = 0; index < chunks_; ++index) {
            Slot& slot = slots_[index % kSlots];
            {
                std::unique_lock lock(mutex_);
                // Chunks go out in index order even when workers finish out of order; this waits
                // only for the slot of the next index.
                ready_.wait(lock, [&] { return slot.ready; });
            }
            // A worker's read or seal failure ends the send here, in chunk order.
            if (slot.error)
                std::rethrow_exception(slot.error);
            session.sendSealedBox(base_ + index, {slot.box.get(), slot.length}, timeout);
            {
                std::lock_guard lock(mutex_);
                slot.ready = false;
                // A worker may claim a chunk only while claimed_ - released_ < kSlots, so a slot
                // is never refilled before its frame was sent.
                ++released_;
            }
            freed_.notify_one();
            const auto offset = static_cast<std::int64_t>(index * kChunkSize);
            if (sent)
                sent(offset, chunkLength(b - offset));
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // No worker may touch the file or the session once this returns.
    {
        std::unique_lock lock(mutex_);
        // Lowering chunks_ to claimed_ stops new claims, so after a failure only workers already
        // busy are waited for.
        chunks_ = claimed_;
        ready_.wait(lock, [&] { return busy_ == 0; });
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

void ChunkSender::stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    freed_.notify_all();
    for (auto& worker : workers_)
        worker.join();
    workers_.clear();
}

void ChunkSender::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        freed_.wait(lock, [&] {
            // A claim needs the chunk to exist and its slot to be free: with released_ = 5, chunks
            // up to 5 + kSlots - 1 may be claimed.
            return shutdown_ || (claimed_ < chunks_ && claimed_ - released_ < kSlots);
        });
        if (shutdown_)
            return;
        const std::uint64_t index = claimed_++;
        ++busy_;
        // The fields read below were set under the lock in send() and change again only after
        // busy_ drops to 0, so they are read unlocked.
        lock.unlock();

        Slot& slot = slots_[index % kSlots];
        std::exception_ptr error;
        try {
            const auto offset = static_cast<std::int64_t>(index * kChunkSize);
            const std::size_t n = chunkLength(size_ - offset);
            // The plaintext is read kNonceSize bytes into the box, leaving the rest of
            // kSealOverhead after it; sealAt gets the whole box and the frame is its full length.
            const std::span<std::uint8_t> box(slot.box.get(), n + crypto::kSealOverhead);
            readChunk(fd_, box.subspan(crypto::kNonceSize, n), offset, *url_);
            session_->sealAt(base_ + index, box);
            slot.length = box.size();
        } catch (...) {
            error = std::current_exception();
        }

        lock.lock();
        // Set under the lock, so the transfer thread sees the slot's contents complete once it
        // sees ready.
        slot.error = error;
        slot.ready = true;
        --busy_;
        // Only the transfer's thread waits for a frame (or, at the end, for idle workers).
        ready_.notify_one();
    }
}

ChunkReceiver::ChunkReceiver() {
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

ChunkReceiver::~ChunkReceiver() {
    stop();
}

std::exception_ptr ChunkReceiver::receive(Session& session, int fd, const std::string& name,
                                          std::int64_t byteCount, Timeout timeout,
                                          std::atomic<std::int64_t>* received) {
    {
        std::lock_guard lock(mutex_);
        received_ = received;
        session_ = &session;
        base_ = session.sequence();
        fd_ = fd;
        name_ = &name;
        handed_ = claimed_ = done_ = opened_ = 0;
        failure_ = nullptr;
        writeFailure_ = nullptr;
        stopWriting_ = false;
        written_ = flushed_ = synced_ = 0;
    }
    std::int64_t remaining = byteCount;
    for (std::uint64_t index = 0; remaining > 0; ++index) {
        Slot& slot = slots_[index % kSlots];
        {
            std::unique_lock lock(mutex_);
            // The network may run at most kSlots frames ahead of the oldest frame not yet
            // completed, whose slot is still in use.
            framesDone_.wait(lock, [&] { return failure_ || index - done_ < kSlots; });
            if (failure_)
                break;
        }
        slot.expected = chunkLength(remaining);
        bool last = false;
        try {
            slot.length =
                session.receiveBox({slot.buffer.get(), Channel::maxFrameSize}, timeout).size();
            // A frame of any other length is still handed to a worker, whose open and size check
            // decide its outcome, but nothing after it is read.
            last = slot.length != slot.expected + crypto::kSealOverhead;
        } catch (...) {
            // A receive error travels in the slot and becomes failure_ in complete, after every
            // earlier chunk.
            slot.error = std::current_exception();
            last = true;
        }
        {
            std::lock_guard lock(mutex_);
            ++handed_;
        }
        framesArrived_.notify_one();
        if (last)
            break;
        remaining -= static_cast<std::int64_t>(slot.expected);
    }
    std::exception_ptr failure;
    std::exception_ptr writeFailure;
    std::uint64_t opened = 0;
    {
        std::unique_lock lock(mutex_);
        // The caller closes the file once this returns: no sync may be running or pending.
        framesDone_.wait(lock, [&] { return done_ == handed_ && syncWaiters_ == 0 && !syncing_; });
        syncWanted_ = false;
        failure = failure_;
        // A write error takes precedence over a sync error; only one of them is returned.
        writeFailure = writeFailure_ ? writeFailure_ : syncFailure_;
        syncFailure_ = nullptr;
        opened = opened_;
        if (stopWriting_ && fd_ >= 0 && ::ftruncate(fd_, 0) < 0) {
            // Its space goes back with the staging entry instead.
        }
        session_ = nullptr;
        fd_ = -1;
    }
    // opened counts the frames opened in order up to the first failure, and is reported even when
    // this call then rethrows.
    session.countOpened(opened);
    if (failure)
        std::rethrow_exception(failure);
    // After a write failure the frames are still received and opened, only not written, and that
    // failure is returned rather than thrown.
    return writeFailure;
}

void ChunkReceiver::stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    // Workers leave only when every handed frame is claimed, so frames in flight are finished
    // before the join.
    framesArrived_.notify_all();
    syncChanged_.notify_all();
    for (auto& worker : workers_)
        worker.join();
    workers_.clear();
}

void ChunkReceiver::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        framesArrived_.wait(lock, [&] { return shutdown_ || claimed_ < handed_; });
        // Reached only on shutdown with nothing left, since the wait otherwise returns only when a
        // frame is waiting.
        if (claimed_ == handed_)
            return;
        const std::uint64_t index = claimed_++;
        Slot& slot = slots_[index % kSlots];
        // Frames after a recorded failure are neither opened nor written, only counted off.
        const bool skip = failure_ != nullptr;
        const bool write = !skip && fd_ >= 0 && !stopWriting_;
        lock.unlock();

        std::exception_ptr error = std::exchange(slot.error, nullptr);
        std::exception_ptr writeError;
        bool opened = false;
        bool written = false;
        if (!error && !skip) {
            std::span<std::uint8_t> chunk;
            try {
                chunk = session_->openAt(base_ + index, {slot.buffer.get(), slot.length});
                opened = true;
                if (chunk.size() != slot.expected)
                    throw TransferError(TransferError::Kind::invalidPacket);
            } catch (...) {
                error = std::current_exception();
            }
            if (!error && write) {
                try {
                    writeChunkAt(fd_, chunk, static_cast<std::int64_t>(index * kChunkSize), *name_);
                    written = true;
                } catch (...) {
                    writeError = std::current_exception();
                    // The rest of the file is only read: its space goes back at once (and again
                    // at the end, after any write that was under way beside this one).
                    if (::ftruncate(fd_, 0) < 0) {
                    }
                }
            }
        }

        lock.lock();
        slot.error = error;
        slot.writeError = writeError;
        slot.opened = opened;
        slot.written = written;
        slot.finished = true;
        if (writeError)
            stopWriting_ = true;
        // Only the worker that finishes the head frame completes; a worker finishing a later frame
        // leaves its outcome in the slot for that worker to collect.
        if (index == done_)
            complete(lock);
    }
}

// Takes the outcomes of the finished frames at the head of the stream, in order. Called with
// the lock held by the worker that finished the frame at the head.
void ChunkReceiver::complete(std::unique_lock<std::mutex>& lock) {
    const std::int64_t writtenBefore = written_;
    // Drains the finished run at the head: with done_ = 3 and frames 4 and 5 already finished,
    // finishing 3 completes 3, 4 and 5 in one pass.
    while (done_ < claimed_ && slots_[done_ % kSlots].finished) {
        Slot& slot = slots_[done_ % kSlots];
        slot.finished = false;
        if (!failure_) {
            if (slot.opened)
                ++opened_;
            if (slot.writeError && !writeFailure_)
                writeFailure_ = slot.writeError;
            // After the first failure_ later outcomes are only cleared; bytes count as written
            // only while no write failure is recorded.
            if (slot.error)
                failure_ = slot.error;
            else if (slot.written && !writeFailure_)
                written_ += static_cast<std::int64_t>(slot.expected);
        }
        slot.error = nullptr;
        slot.writeError = nullptr;
        ++done_;
    }
    framesDone_.notify_one();
    if (written_ == writtenBefore)
        return;
    if (received_)
        received_->fetch_add(written_ - writtenBefore, std::memory_order_relaxed);
    if (written_ - flushed_ >= kWritebackStep) {
        // Only a hint to start writing back; errors surface at the next data sync.
        ::sync_file_range(fd_, flushed_, written_ - flushed_, SYNC_FILE_RANGE_WRITE);
        flushed_ = written_;
    }
    if (written_ - synced_ >= kSyncStep) {
        synced_ = written_;
        // At most two steps ahead of the disk: a slow disk holds the frames back (and the
        // sender's progress with them) rather than leaving it all for the end. The frames are
        // done meanwhile, but the file must stay open until the sync is asked for.
        ++syncWaiters_;
        // The wait releases the lock; syncWaiters_ holds receive() back meanwhile, and the
        // predicate allows one sync request pending or running at a time.
        syncChanged_.wait(lock, [&] { return !syncing_ && !syncWanted_; });
        --syncWaiters_;
        syncWanted_ = true;
        syncChanged_.notify_all();
        framesDone_.notify_one();
    }
}

void ChunkReceiver::syncData() {
    std::unique_lock lock(mutex_);
    for (;;) {
        syncChanged_.wait(lock, [&] { return shutdown_ || syncWanted_; });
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
        // EINVAL, which fdatasync returns for descriptors that cannot be synced, is not treated as
        // a failure; only the first other failure is kept below.
        if (result < 0 && errno != EINVAL) {
            const int code = errno;
            try {
                throw std::system_error(code, std::generic_category(), "Cannot sync " + *name);
            } catch (...) {
                error = std::current_exception();  // also when building the message failed
            }
        }
        lock.lock();
        syncing_ = false;
        if (error && !syncFailure_)
            syncFailure_ = error;
        syncChanged_.notify_all();
        framesDone_.notify_one();
    }
}

}  // namespace zephlora::Transfer
