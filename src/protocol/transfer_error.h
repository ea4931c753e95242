#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace zephlora {

// The protocol's own failures. Each kind has one fixed text that is shown to the user unchanged.
class TransferError : public std::exception {
public:
    enum class Kind {
        disconnected,
        invalidPacket,
        missingFile,
        tooLarge,
        timedOut,
        confirmationTimedOut,
        incomingInterrupted,
        destinationRejected,
        unsupportedItem,
        updateReceiver,
    };

    explicit TransferError(Kind kind) noexcept : kind_(kind) {}

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

    static std::string_view description(Kind kind) noexcept;

private:
    Kind kind_;
};

}  // namespace zephlora
