/*
 * Maps a failed send's exception, together with how far the attempt got, to the SendFailure the
 * user is shown. It rethrows the stored exception and checks its kind, or its errno, against the
 * attempt's connected and handshaken flags and the time since the handshake. Anything that matches
 * no rule, including exception types it does not catch by name, falls through to other.
 */
#include "sender/send_failure.h"

#include <cerrno>

#include "platform/tcp.h"
#include "protocol/transfer_error.h"

namespace zephlora {

SendFailure classifySendFailure(const std::exception_ptr& error, const SendAttempt& attempt) {
    if (!error)
        return SendFailure::none;
    try {
        std::rethrow_exception(error);
    } catch (const TransferError& e) {
        using Kind = TransferError::Kind;
        if (!attempt.connected && e.kind() == Kind::timedOut)
            return SendFailure::unreachable;
        if (attempt.connected && !attempt.handshaken &&
            (e.kind() == Kind::timedOut || e.kind() == Kind::invalidPacket))
            return SendFailure::notAReceiver;
        // For example, a handshaken attempt that sees a disconnect 500 ms after the handshake is
        // pairingRejected; the same disconnect at 2500 ms is other, because the window is 2000 ms.
        if (attempt.handshaken && e.kind() == Kind::disconnected &&
            attempt.sinceHandshake < kPairingRefusalWindow)
            return SendFailure::pairingRejected;
    } catch (const tcp::ConnectionError& e) {
        const int code = e.code().value();
        if (!attempt.connected && (code == ECONNREFUSED || code == ETIMEDOUT ||
                                   code == EHOSTUNREACH || code == ENETUNREACH))
            return SendFailure::unreachable;
        if (attempt.handshaken && (code == ECONNRESET || code == EPIPE) &&
            attempt.sinceHandshake < kPairingRefusalWindow)
            return SendFailure::pairingRejected;
    } catch (...) {
    }
    return SendFailure::other;
}

}  // namespace zephlora
