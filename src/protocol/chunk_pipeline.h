#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "protocol/session.h"

namespace zephlora::Transfer {

// Reads exactly out.size() bytes at `offset`; a file that ends first shrank since it was staged.
void readChunk(int fd, std::span<std::uint8_t> out, std::int64_t offset,
               const std::filesystem::path& url);
// Writes all of `bytes`; `name` is the file's name for the error text.
void writeChunk(int fd, std::span<const std::uint8_t> bytes, const std::string& name);
// Writes all of `bytes` at `offset`, leaving the file position alone.
void writeChunkAt(int fd, std::span<const std::uint8_t> bytes, std::int64_t offset,
                  const std::string& name);

// Keeps the disk, the cipher and the socket busy at once for files of several chunks: two
// workers read and seal chunks ahead into a ring of frame buffers (the position of every frame
// is known in advance, as frames leave strictly in order), and the transfer's thread sends them
// in order. A chunk that cannot be read or sealed fails the transfer when its turn to be sent
// comes, after every chunk before it went out, as if the file were read one chunk at a time.
class ChunkSender {
public:
    // Told, in order, of every chunk that went out: its offset in the file and its length.
    using Sent = std::function<void(std::int64_t offset, std::size_t length)>;

    ChunkSender();
    ~ChunkSender();
    ChunkSender(const ChunkSender&) = delete;
    ChunkSender& operator=(const ChunkSender&) = delete;

    // Sends the `byteCount` bytes of the open file `fd` (named `url` in errors) as sealed frames.
    void send(Session& session, int fd, const std::filesystem::path& url, std::int64_t byteCount,
              Timeout timeout, const Sent& sent);

private:
    static constexpr std::size_t kSlots = 8;
    static constexpr unsigned kWorkers = 2;

    struct Slot {
        std::unique_ptr<std::uint8_t[]> box;
        std::size_t length = 0;
        bool ready = false;
        std::exception_ptr error;
    };

    void stop() noexcept;
    void work();

    std::array<Slot, kSlots> slots_;
    std::mutex mutex_;
    std::condition_variable ready_;  // the transfer's thread: a frame sealed, or a worker idle
    std::condition_variable freed_;  // workers: a slot to fill
    // The file being sent; set while send() runs.
    const Session* session_ = nullptr;
    std::uint64_t base_ = 0;
    int fd_ = -1;
    const std::filesystem::path* url_ = nullptr;
    std::int64_t size_ = 0;
    std::uint64_t chunks_ = 0;
    std::uint64_t claimed_ = 0;   // chunks taken by a worker
    std::uint64_t released_ = 0;  // chunks sent, their slots free again
    unsigned busy_ = 0;           // workers reading or sealing a chunk
    bool shutdown_ = false;
    std::vector<std::thread> workers_;
};

// Keeps the socket, the cipher and the disk busy at once for files of several chunks: the
// transfer's thread receives frames into a ring of buffers, and two workers open them in place
// and write each chunk at its own offset, so that neither waits for the other's write (the
// kernel orders them). Outcomes are taken in stream order: the first frame that fails ends the
// file as if the frames were handled one at a time (a file that fails is discarded, so a later
// chunk already written does not matter), a frame of the wrong size is the last one read, and
// the session counts the same frames. A failed write or sync only ends the writing: the frames
// are still read and opened, so that a refusal can follow at the position the peer expects;
// with no file (fd -1) nothing is written at all.
class ChunkReceiver {
public:
    ChunkReceiver();
    ~ChunkReceiver();
    ChunkReceiver(const ChunkReceiver&) = delete;
    ChunkReceiver& operator=(const ChunkReceiver&) = delete;

    // Fills the open file `fd` (named `name` in errors) with the `byteCount` bytes that follow.
    // Throws what ended the reading; returns what ended the writing, if anything did.
    // `received`, when given, counts the bytes written, for progress read on another thread.
    std::exception_ptr receive(Session& session, int fd, const std::string& name,
                               std::int64_t byteCount, Timeout timeout,
                               std::atomic<std::int64_t>* received = nullptr);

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
        std::exception_ptr error;  // the frame could not be received, opened or checked
        // Set by the worker that handled the frame, read when its turn in the stream comes.
        bool finished = false;
        bool opened = false;
        bool written = false;
        std::exception_ptr writeError;
    };

    void stop() noexcept;
    void work();
    void complete(std::unique_lock<std::mutex>& lock);
    void syncData();

    std::array<Slot, kSlots> slots_;
    std::mutex mutex_;
    // One condition per kind of waiter, so that a finished frame does not wake every thread.
    std::condition_variable framesArrived_;  // workers: a frame to open
    std::condition_variable framesDone_;     // the transfer's thread: a slot free, or the end
    std::condition_variable syncChanged_;    // the sync thread and a worker held back by it
    // The file being received; set while receive() runs.
    const Session* session_ = nullptr;
    std::uint64_t base_ = 0;
    int fd_ = -1;
    const std::string* name_ = nullptr;
    std::atomic<std::int64_t>* received_ = nullptr;
    // Frames by position in the file: received, taken by a worker, their outcome taken in order.
    std::uint64_t handed_ = 0;
    std::uint64_t claimed_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t opened_ = 0;  // opened in order before the first failure
    std::exception_ptr failure_;
    std::exception_ptr writeFailure_;  // the first failed write; later chunks are not written
    bool stopWriting_ = false;         // a write failed: no worker starts another
    unsigned syncWaiters_ = 0;         // workers held back by a sync, still to ask for one
    // Bytes written in stream order; touched under the lock.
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

}  // namespace zephlora::Transfer
