#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephlora::crypto {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

// Failures of the cipher itself. Kept apart from every other error so that a receiver can drop
// a peer that does not hold the secret without a trace.
class CipherError : public std::runtime_error {
public:
    enum class Kind { incorrectParameterSize, authenticationFailure, internal };
    explicit CipherError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Fills `out` from the system's cryptographic random source; throws CipherError(internal) if it
// cannot.
void randomBytes(std::span<std::uint8_t> out);
Bytes randomBytes(std::size_t count);

// AES-256-GCM in the combined form: nonce (12) | ciphertext | tag (16).
// `box` must be plaintext.size() + kSealOverhead bytes; the plaintext may already sit at
// box[kNonceSize...] (sealing in place), or anywhere else that does not overlap the box.
void sealInto(std::span<const std::uint8_t> key, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> box);

// Opens a combined box in place; the returned span points at the plaintext inside `box`.
// A box shorter than 28 bytes is incorrectParameterSize; a tag that does not verify is
// authenticationFailure.
std::span<std::uint8_t> openInPlace(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> aad, std::span<std::uint8_t> box);

Bytes seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> aad,
           std::span<const std::uint8_t> plaintext);
Bytes open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> aad,
           std::span<const std::uint8_t> box);

// Standard Base64 with "=" padding and no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict: only the standard alphabet, length a multiple of four, padding only at the end.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace zephlora::crypto
