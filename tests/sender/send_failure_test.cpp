/*
 * Checks that classifySendFailure turns the exception that ended a send, together with a
 * SendAttempt saying how far the send got, into one SendFailure advice. The table pairs transfer,
 * connection and cipher errors with four attempt stages, so one error can lead to different
 * advice. A timeout before connecting is unreachable, the same timeout after connecting is
 * notAReceiver, and a timeout just after the handshake is other. A null exception means success.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/crypto.h"
#include "platform/tcp.h"
#include "protocol/transfer_error.h"
#include "sender/send_failure.h"

namespace zephlora {
namespace {

using namespace std::chrono_literals;

// Wraps a protocol TransferError of the given kind in an exception_ptr, the form in which
// classifySendFailure receives errors.
std::exception_ptr transfer(TransferError::Kind kind) {
    return std::make_exception_ptr(TransferError(kind));
}

// Builds a tcp::ConnectionError from an errno value in the generic category, so codes such as
// ECONNREFUSED or EPIPE reach the classifier as system errors.
std::exception_ptr connection(int code) {
    return std::make_exception_ptr(
        tcp::ConnectionError(code, std::generic_category(), "connection"));
}

TEST(SendFailure, HowFarTheSendGotDecidesWhatToAdvise) {
    // The four attempts mark how far a send got: not connected, connected without a handshake,
    // handshake done 5ms ago, and handshake done 30s ago. A disconnect, reset or broken pipe at
    // 5ms is read as a rejected pairing, while the same disconnect at 30s is just other.
    const SendAttempt before{false, false, 0ms};
    const SendAttempt connected{true, false, 0ms};
    const SendAttempt justAfter{true, true, 5ms};
    const SendAttempt longAfter{true, true, 30s};
    const struct {
        const char* what;
        std::exception_ptr error;
        SendAttempt attempt;
        SendFailure expected;
    } cases[] = {
        {"success", nullptr, longAfter, SendFailure::none},
        {"refused", connection(ECONNREFUSED), before, SendFailure::unreachable},
        {"no route", connection(EHOSTUNREACH), before, SendFailure::unreachable},
        {"connect timed out", transfer(TransferError::Kind::timedOut), before,
         SendFailure::unreachable},
        {"cancelled while connecting", connection(ECANCELED), before, SendFailure::other},
        {"silent server", transfer(TransferError::Kind::timedOut), connected,
         SendFailure::notAReceiver},
        {"server that talks", transfer(TransferError::Kind::invalidPacket), connected,
         SendFailure::notAReceiver},
        {"closed before the challenge", transfer(TransferError::Kind::disconnected), connected,
         SendFailure::other},
        {"closed at once after the handshake", transfer(TransferError::Kind::disconnected),
         justAfter, SendFailure::pairingRejected},
        {"reset at once after the handshake", connection(ECONNRESET), justAfter,
         SendFailure::pairingRejected},
        {"broken pipe at once after the handshake", connection(EPIPE), justAfter,
         SendFailure::pairingRejected},
        {"closed mid-transfer", transfer(TransferError::Kind::disconnected), longAfter,
         SendFailure::other},
        {"receiver could not save", transfer(TransferError::Kind::destinationRejected), justAfter,
         SendFailure::other},
        {"timed out mid-transfer", transfer(TransferError::Kind::timedOut), justAfter,
         SendFailure::other},
        {"cipher",
         std::make_exception_ptr(
             crypto::CipherError(crypto::CipherError::Kind::authenticationFailure)),
         justAfter, SendFailure::other},
    };
    // Streaming c.what into the expectation names the failing row, since every row shares this one
    // EXPECT line.
    for (const auto& c : cases)
        EXPECT_EQ(classifySendFailure(c.error, c.attempt), c.expected) << c.what;
}

}  // namespace
}  // namespace zephlora
