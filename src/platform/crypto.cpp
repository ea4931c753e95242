/*
 * Wraps OpenSSL's AES-256-GCM and random source in the combined nonce | ciphertext | tag layout,
 * and adds a strict Base64 codec. seal and open allocate buffers and delegate to sealInto and
 * openInPlace. Those two reuse per-thread contexts from threadCipher(), primed with the one cipher
 * aes256Gcm() fetches per process. Nonces are cut from a per-thread buffer of random bytes, so
 * threads share no nonce state. Every OpenSSL failure surfaces as a CipherError whose kind tells
 * bad sizes, failed authentication and internal errors apart.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

namespace zephlora::crypto {

namespace {

// Kinds not listed, including internal, fall through to the generic text.
const char* textOf(CipherError::Kind kind) {
    switch (kind) {
        case CipherError::Kind::incorrectParameterSize:
            return "The sealed data has an incorrect size.";
        case CipherError::Kind::authenticationFailure:
            return "The sealed data could not be authenticated.";
        case CipherError::Kind::internal:
            break;
    }
    return "The cipher failed.";
}

// EVP calls report success as exactly 1; 0 and negative results both become an internal
// CipherError.
void check(int ok) {
    if (ok != 1) {
        throw CipherError(CipherError::Kind::internal);
    }
}

struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// Fetched once: an init that names the cipher by EVP_aes_256_gcm() looks it up again under a
// global lock on every frame, which several sealing threads then contend for. Released at exit
// before OpenSSL cleans up, which registered its handler first.
const EVP_CIPHER* aes256Gcm() {
    // A function-local static is initialised once, thread-safely; a failed fetch stays null for
    // the whole process, so every later call throws again instead of retrying.
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    if (!cipher) {
        throw CipherError(CipherError::Kind::internal);
    }
    return cipher.get();
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Per thread, one context for each direction with the cipher and nonce length already set, so
// that a frame only sets key and nonce; and a buffer of random bytes that nonces are cut from,
// each byte used once, refilled from the random source every 64 frames.
class ThreadCipher {
public:
    // Priming both contexts here lets each frame pass nullptr for the cipher and set only key and
    // nonce; a throw here escapes from threadCipher() on a thread's first use.
    ThreadCipher() : seal_(EVP_CIPHER_CTX_new()), open_(EVP_CIPHER_CTX_new()) {
        if (!seal_ || !open_) {
            throw CipherError(CipherError::Kind::internal);
        }
        check(EVP_EncryptInit_ex2(seal_.get(), aes256Gcm(), nullptr, nullptr, nullptr));
        check(EVP_CIPHER_CTX_ctrl(seal_.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr));
        check(EVP_DecryptInit_ex2(open_.get(), aes256Gcm(), nullptr, nullptr, nullptr));
        check(EVP_CIPHER_CTX_ctrl(open_.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr));
    }

    EVP_CIPHER_CTX* seal() const { return seal_.get(); }
    EVP_CIPHER_CTX* open() const { return open_.get(); }

    // The buffer holds 768 bytes, 64 nonces; next_ starts at 768 and owner_ at 0, a value getpid()
    // does not return, so the first call refills, and the call after the 64th refills again.
    void takeNonce(std::uint8_t* out) {
        // A forked child must never repeat its parent's nonces.
        const pid_t pid = ::getpid();
        if (next_ == nonces_.size() || pid != owner_) {
            randomBytes(nonces_);
            next_ = 0;
            owner_ = pid;
        }
        std::memcpy(out, nonces_.data() + next_, kNonceSize);
        next_ += kNonceSize;
    }

private:
    Ctx seal_;
    Ctx open_;
    std::array<std::uint8_t, kNonceSize * 64> nonces_{};
    std::size_t next_ = nonces_.size();
    pid_t owner_ = 0;
};

// Each thread builds its own ThreadCipher on first use, so contexts and nonce buffers are never
// shared and need no lock.
ThreadCipher& threadCipher() {
    thread_local ThreadCipher cipher;
    return cipher;
}

// OpenSSL takes int lengths; larger sizes are rejected, not truncated.
int intSize(std::size_t size) {
    if (size > static_cast<std::size_t>(INT32_MAX)) {
        throw CipherError(CipherError::Kind::incorrectParameterSize);
    }
    return static_cast<int>(size);
}

}  // namespace

CipherError::CipherError(Kind kind) : std::runtime_error(textOf(kind)), kind_(kind) {}

void randomBytes(std::span<std::uint8_t> out) {
    if (out.empty()) {
        return;
    }
    if (RAND_bytes(out.data(), intSize(out.size())) != 1) {
        throw CipherError(CipherError::Kind::internal);
    }
}

Bytes randomBytes(std::size_t count) {
    Bytes bytes(count);
    randomBytes(bytes);
    return bytes;
}

void sealInto(std::span<const std::uint8_t> key, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> box) {
    // For a 100-byte plaintext the box must be 128 bytes: nonce 0–11, ciphertext 12–111, tag
    // 112–127.
    if (key.size() != kKeySize || box.size() != plaintext.size() + kSealOverhead) {
        throw CipherError(CipherError::Kind::incorrectParameterSize);
    }
    std::uint8_t* nonce = box.data();
    std::uint8_t* cipher = box.data() + kNonceSize;
    std::uint8_t* tag = cipher + plaintext.size();
    ThreadCipher& local = threadCipher();
    // The nonce goes to offset 0, outside an in-place plaintext that starts at 12.
    local.takeNonce(nonce);

    EVP_CIPHER_CTX* ctx = local.seal();
    check(EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nonce, nullptr));
    int len = 0;
    if (!aad.empty()) {
        // A null output buffer makes the update authenticate the AAD only; it has to precede the
        // plaintext.
        check(EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), intSize(aad.size())));
    }
    if (!plaintext.empty()) {
        check(EVP_EncryptUpdate(ctx, cipher, &len, plaintext.data(), intSize(plaintext.size())));
    }
    // GCM writes nothing more here; the tag can be read only after this call.
    check(EVP_EncryptFinal_ex(ctx, cipher + plaintext.size(), &len));
    check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag));
}

std::span<std::uint8_t> openInPlace(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> aad,
                                    std::span<std::uint8_t> box) {
    // Exactly 28 bytes passes and yields an empty plaintext whose tag alone is checked.
    if (key.size() != kKeySize || box.size() < kSealOverhead) {
        throw CipherError(CipherError::Kind::incorrectParameterSize);
    }
    const std::size_t length = box.size() - kSealOverhead;
    std::uint8_t* nonce = box.data();
    std::uint8_t* cipher = box.data() + kNonceSize;
    std::uint8_t* tag = cipher + length;

    EVP_CIPHER_CTX* ctx = threadCipher().open();
    check(EVP_DecryptInit_ex2(ctx, nullptr, key.data(), nonce, nullptr));
    int len = 0;
    if (!aad.empty()) {
        check(EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), intSize(aad.size())));
    }
    if (length > 0) {
        // Decrypts onto itself, so the plaintext sits at box[12...], where the returned span
        // points.
        check(EVP_DecryptUpdate(ctx, cipher, &len, cipher, intSize(length)));
    }
    check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag));
    if (EVP_DecryptFinal_ex(ctx, cipher + length, &len) != 1) {
        // The plaintext written so far is unauthenticated; do not leave it readable.
        std::memset(cipher, 0, length);
        throw CipherError(CipherError::Kind::authenticationFailure);
    }
    return {cipher, length};
}

Bytes seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> aad,
           std::span<const std::uint8_t> plaintext) {
    Bytes box(plaintext.size() + kSealOverhead);
    sealInto(key, aad, plaintext, box);
    return box;
}

Bytes open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> aad,
           std::span<const std::uint8_t> box) {
    // Opening a copy leaves the caller's box unchanged, even when authentication fails and the
    // copy's plaintext is zeroed.
    Bytes copy(box.begin(), box.end());
    auto plain = openInPlace(key, aad, copy);
    return Bytes(plain.begin(), plain.end());
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    // Rounds up to whole 4-character groups: 5 bytes give 4 * ((5 + 2) / 3) = 8 characters.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (!bytes.empty()) {
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                            bytes.data(), intSize(bytes.size()));
        out.resize(static_cast<std::size_t>(written));
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    // Unpadded text is rejected by this length check; empty text yields an empty vector.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only in the last group, only in its last two places, and only trailing.
                if (!last || j < 2)
                    return std::nullopt;
                ++padding;
                v[j] = 0;
            } else {
                if (padding > 0)
                    return std::nullopt;
                v[j] = value(c);
                if (v[j] < 0)
                    return std::nullopt;
            }
        }
        // Four 6-bit values make 24 bits and three bytes; each "=" drops one trailing byte, so a
        // final group with one "=" yields two.
        const std::uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

}  // namespace zephlora::crypto
