#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/tcp.h"

// What the fuzz targets that play one side of a connection share: the script format their
// inputs are written in, the fixed secret, and an in-memory connection.
namespace zephlora::fuzz {

// The secret both sides hold: bytes 0, 1, ..., 31.
std::span<const std::uint8_t> fixedSecret();

// One step of a peer's script. A script is a run of records: one byte of kind, three bytes of
// big-endian length, then the data (cut short at the end of the input). The fuzzer mutates
// plaintexts, and the player seals them, so that mutations reach the decoders behind the cipher.
struct Step {
    enum class Kind : std::uint8_t {
        sealed = 0,  // the data, sealed as the next frame
        frame = 1,   // the data as one frame, unsealed
        bytes = 2,   // the data on the wire as it is: broken lengths, frames cut short
        filler = 3,  // `length` zero bytes sealed as the next frame, without data in the input
    };
    Kind kind = Kind::sealed;
    std::size_t length = 0;
    std::span<const std::uint8_t> data;
};

// Sealed fillers of more than this in all are cut: one input should stay a few milliseconds.
inline constexpr std::size_t kMaxFillerBytes = 4 << 20;

std::vector<Step> parseScript(std::span<const std::uint8_t> input);

// The seed generator's side: appends one record.
void appendStep(std::vector<std::uint8_t>& script, Step::Kind kind,
                std::span<const std::uint8_t> data);
void appendStep(std::vector<std::uint8_t>& script, Step::Kind kind, std::string_view data);
void appendFiller(std::vector<std::uint8_t>& script, std::size_t length);

// The associated data of the frame at `sequence` under `challenge`, as both peers compute it.
std::array<std::uint8_t, 40> associatedData(std::span<const std::uint8_t> challenge,
                                            std::uint64_t sequence);

// What one end may write before the other reads, with room to spare.
inline constexpr std::size_t kSocketBufferBytes = 64 << 10;

// Two connected ends of a local stream socket. `writerFd` is the far end's descriptor, for
// shutting its sending half.
struct ConnectionPair {
    std::shared_ptr<tcp::Connection> near;
    std::shared_ptr<tcp::Connection> far;
    int farFd = -1;
};
ConnectionPair makeConnectionPair();

}  // namespace zephlora::fuzz
