#pragma once

#include <chrono>
#include <exception>

namespace zephlora {

// Why a send failed, as far as that tells the user what to do about it.
enum class SendFailure {
    none,
    unreachable,      // nothing answered at the peer's address
    notAReceiver,     // something answered, but not with a zephlora challenge
    pairingRejected,  // the peer hung up right after the handshake: our pairing does not open
    other,            // the error's own text says it all
};

// How far a failed send got.
struct SendAttempt {
    bool connected = false;
    bool handshaken = false;
    std::chrono::milliseconds sinceHandshake{0};  // when the error arrived
};

// A receiver reads the first sealed frame at once and hangs up when it does not open; a peer
// that hangs up within this time of the handshake is taken to have refused the pairing.
inline constexpr std::chrono::milliseconds kPairingRefusalWindow{2000};

SendFailure classifySendFailure(const std::exception_ptr& error, const SendAttempt& attempt);

}  // namespace zephlora
