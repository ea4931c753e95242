/*
 * Implements the record format that both the fuzz targets and the seed generator use: parseScript
 * reads back exactly what appendStep and appendFiller write, so seeds and targets agree byte for
 * byte. It also supplies the fixed 32-byte secret, the 40-byte associated data that both peers
 * seal under, and a connected local stream socket pair wrapped as two tcp connections.
 */
#include "support/wire_script.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace zephlora::fuzz {

std::span<const std::uint8_t> fixedSecret() {
    // Built once on first call and kept for the life of the process, so every caller gets a span
    // over the same bytes.
    static const std::array<std::uint8_t, 32> secret = [] {
        std::array<std::uint8_t, 32> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i);
        return bytes;
    }();
    return secret;
}

std::vector<Step> parseScript(std::span<const std::uint8_t> input) {
    std::vector<Step> steps;
    std::size_t filler = 0;
    // Fewer than four trailing bytes cannot form a record header and are dropped.
    while (input.size() >= 4) {
        Step step;
        // Only the low two bits choose the kind, so any first byte maps onto one of the four
        // kinds.
        step.kind = static_cast<Step::Kind>(input[0] & 3);
        step.length = std::size_t{input[1]} << 16 | std::size_t{input[2]} << 8 | input[3];
        input = input.subspan(4);
        if (step.kind == Step::Kind::filler) {
            // The cap counts across the whole script. For example, with 4 MiB minus 100 already
            // used, a filler asking for 1000 is cut to 100, and any later filler becomes 0.
            step.length = std::min(step.length, kMaxFillerBytes - filler);
            filler += step.length;
        } else {
            // A length past the end of the input is shortened to what remains, and length is reset
            // to match, so the caller's size sums stay true.
            step.data = input.first(std::min(step.length, input.size()));
            step.length = step.data.size();
            input = input.subspan(step.length);
        }
        steps.push_back(step);
    }
    return steps;
}

// Only the low 24 bits of the length are written, which matches the three length bytes that
// parseScript reads.
void appendStep(std::vector<std::uint8_t>& script, Step::Kind kind,
                std::span<const std::uint8_t> data) {
    const std::size_t length = data.size();
    script.push_back(static_cast<std::uint8_t>(kind));
    script.push_back(static_cast<std::uint8_t>(length >> 16));
    script.push_back(static_cast<std::uint8_t>(length >> 8));
    script.push_back(static_cast<std::uint8_t>(length));
    script.insert(script.end(), data.begin(), data.end());
}

void appendStep(std::vector<std::uint8_t>& script, Step::Kind kind, std::string_view data) {
    appendStep(script, kind,
               std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Writes a header with no data after it; the player makes up `length` zero bytes on its own side.
void appendFiller(std::vector<std::uint8_t>& script, std::size_t length) {
    script.push_back(static_cast<std::uint8_t>(Step::Kind::filler));
    script.push_back(static_cast<std::uint8_t>(length >> 16));
    script.push_back(static_cast<std::uint8_t>(length >> 8));
    script.push_back(static_cast<std::uint8_t>(length));
}

// The first 32 challenge bytes, zero-padded if shorter, are followed by the sequence in
// big-endian. For sequence 3, bytes 32 to 38 are 0 and byte 39 is 3.
std::array<std::uint8_t, 40> associatedData(std::span<const std::uint8_t> challenge,
                                            std::uint64_t sequence) {
    std::array<std::uint8_t, 40> aad{};
    std::copy_n(challenge.begin(), std::min<std::size_t>(challenge.size(), 32), aad.begin());
    for (int i = 0; i < 8; ++i)
        aad[32 + i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
    return aad;
}

ConnectionPair makeConnectionPair() {
    int fds[2];
    // SOCK_CLOEXEC keeps the descriptors out of any child process.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    ConnectionPair pair;
    pair.near = std::make_shared<tcp::Connection>(fds[0]);
    pair.far = std::make_shared<tcp::Connection>(fds[1]);
    // farFd is kept so callers can call shutdown on the far end's sending half while the
    // Connection still owns the descriptor.
    pair.farFd = fds[1];
    return pair;
}

}  // namespace zephlora::fuzz
