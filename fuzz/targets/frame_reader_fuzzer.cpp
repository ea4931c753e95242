// Length-prefixed frames read from a stream that holds the input and then ends: every frame
// read must lie within the input and within the size limit.
#include <sys/socket.h>

#include <cstdlib>
#include <thread>

#include "protocol/channel.h"
#include "support/wire_script.h"

using namespace zephlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr Transfer::Timeout kTimeout = std::chrono::seconds(5);
    fuzz::ConnectionPair pair = fuzz::makeConnectionPair();
    const auto writeInput = [&] {
        try {
            const std::span<const std::uint8_t> pieces[1] = {{data, size}};
            pair.far->writeAll(pieces, tcp::Clock::now() + kTimeout);
        } catch (const std::exception&) {
        }
        ::shutdown(pair.farFd, SHUT_WR);
    };
    // Small inputs fit in the socket's buffer: no second thread, many more runs a second.
    std::thread writer;
    if (size <= fuzz::kSocketBufferBytes)
        writeInput();
    else
        writer = std::thread(writeInput);
    std::size_t consumed = 0;
    try {
        Transfer::Channel channel(pair.near);
        for (;;) {
            const auto frame = channel.receiveFrame(kTimeout);
            consumed += 4 + frame.size();
            if (frame.empty() || frame.size() > Transfer::Channel::maxFrameSize || consumed > size)
                std::abort();
        }
    } catch (const std::exception&) {
    }
    pair.near->cancel();
    if (writer.joinable())
        writer.join();
    return 0;
}
