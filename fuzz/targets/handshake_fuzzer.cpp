// The sender's side of the handshake and the receipt: the input is a receiver's script whose
// first record is written as the challenge frame (raw) and whose sealed records are sealed as the
// receiver would seal them under that challenge, the first one being the receipt.
#include <sys/socket.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "protocol/messages.h"
#include "protocol/session.h"
#include "support/wire_script.h"

using namespace zephlora;

namespace {

constexpr Transfer::Timeout kTimeout = std::chrono::seconds(5);

void playReceiver(const std::vector<fuzz::Step>& steps, fuzz::ConnectionPair& pair) {
    try {
        Transfer::Channel channel(pair.far);
        std::span<const std::uint8_t> challenge;
        std::uint64_t sequence = 1;  // the sender's header went out as frame 0
        std::vector<std::uint8_t> zeros;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const fuzz::Step& step = steps[i];
            if (i == 0) {
                challenge = step.data;
                channel.sendFrame(step.data, kTimeout);
                continue;
            }
            std::span<const std::uint8_t> plaintext = step.data;
            switch (step.kind) {
                case fuzz::Step::Kind::frame:
                    channel.sendFrame(step.data, kTimeout);
                    continue;
                case fuzz::Step::Kind::bytes: {
                    const std::span<const std::uint8_t> pieces[1] = {step.data};
                    pair.far->writeAll(pieces, tcp::Clock::now() + kTimeout);
                    continue;
                }
                case fuzz::Step::Kind::filler:
                    zeros.resize(std::min(step.length, Transfer::Session::maxPlaintext));
                    plaintext = zeros;
                    break;
                case fuzz::Step::Kind::sealed:
                    break;
            }
            const auto aad = fuzz::associatedData(challenge, sequence++);
            channel.sendFrame(crypto::seal(fuzz::fixedSecret(), aad, plaintext), kTimeout);
        }
    } catch (const std::exception&) {
    }
    ::shutdown(pair.farFd, SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<fuzz::Step> steps = fuzz::parseScript({data, size});
    fuzz::ConnectionPair pair = fuzz::makeConnectionPair();
    // A script that fits in the socket's buffer is written before the sender starts: no second
    // thread, many more runs a second. The sender's own header always fits.
    std::size_t scriptBytes = 0;
    for (const fuzz::Step& step : steps)
        scriptBytes += 4 + crypto::kSealOverhead + step.length;
    std::thread receiver;
    if (scriptBytes <= fuzz::kSocketBufferBytes)
        playReceiver(steps, pair);
    else
        receiver = std::thread([&] { playReceiver(steps, pair); });
    try {
        Transfer::Channel channel(pair.near);
        struct CancelAtEnd {
            Transfer::Channel& channel;
            ~CancelAtEnd() { channel.cancel(); }
        } cancelAtEnd{channel};
        auto session = Transfer::Session::startAsSender(channel, fuzz::fixedSecret(), kTimeout);
        // The live tag extends the protocol 2 tag: a receiver that shows previews speaks both.
        if (Transfer::hasTag(session.challenge(), Transfer::kTagLive) &&
            !Transfer::hasTag(session.challenge(), Transfer::kTagProtocol2))
            std::abort();
        Transfer::Header header;
        header.name = "Report.pdf";
        session.sendSealed(json::encode(header), kTimeout);
        const auto plaintext = session.receiveSealed(kTimeout);
        const Transfer::Receipt receipt = json::decodeReceipt(
            {reinterpret_cast<const char*>(plaintext.data()), plaintext.size()});
        if (json::decodeReceipt(json::encode(receipt)) != receipt)
            std::abort();
    } catch (const std::exception&) {
    }
    if (receiver.joinable())
        receiver.join();
    return 0;
}
