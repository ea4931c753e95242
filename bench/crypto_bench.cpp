// Sealing and opening of transfer chunks, beside plain OpenSSL on the same buffers, so that any
// overhead of our wrapper (context setup, nonce generation, checks) shows up as a gap between
// the two. Run: zephlora_crypto_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/crypto.h"

namespace {

namespace crypto = zephlora::crypto;

// A transfer frame carries this much file data; 16384 matches the column openssl speed reports.
constexpr std::int64_t kTransferChunk = 262144;

struct Fixture {
    explicit Fixture(std::size_t size)
        : key(crypto::randomBytes(crypto::kKeySize)),
          aad(crypto::randomBytes(40)),  // challenge + sequence number, as a session binds
          box(size + crypto::kSealOverhead) {
        crypto::randomBytes(plaintext());
    }
    std::span<std::uint8_t> plaintext() {
        return std::span(box).subspan(crypto::kNonceSize, box.size() - crypto::kSealOverhead);
    }

    crypto::Bytes key;
    crypto::Bytes aad;
    crypto::Bytes box;
};

void setThroughput(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_SealInPlace(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        crypto::sealInto(f.key, f.aad, f.plaintext(), f.box);
        benchmark::DoNotOptimize(f.box.data());
        benchmark::ClobberMemory();
    }
    setThroughput(state);
}

// Opening turns the box into plaintext, so every iteration starts from a fresh copy of one
// sealed box; only the open itself is timed.
void BM_OpenInPlace(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    crypto::sealInto(f.key, f.aad, f.plaintext(), f.box);
    const crypto::Bytes sealed = f.box;
    for (auto _ : state) {
        std::copy(sealed.begin(), sealed.end(), f.box.begin());
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        const auto opened = crypto::openInPlace(f.key, f.aad, f.box);
        benchmark::DoNotOptimize(opened.data());
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    setThroughput(state);
}

// What `openssl speed -evp aes-256-gcm` does per buffer: one init with key and nonce, one
// update in place, final, tag.
void BM_OpenSslEncryptInPlace(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
        state.SkipWithError("EVP init failed");
        return;
    }
    const auto plaintext = f.plaintext();
    std::uint8_t* tag = plaintext.data() + plaintext.size();
    for (auto _ : state) {
        int len = 0;
        bool ok = EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, f.key.data(), f.box.data()) == 1;
        ok = ok && EVP_EncryptUpdate(ctx.get(), nullptr, &len, f.aad.data(),
                                     static_cast<int>(f.aad.size())) == 1;
        ok = ok && EVP_EncryptUpdate(ctx.get(), plaintext.data(), &len, plaintext.data(),
                                     static_cast<int>(plaintext.size())) == 1;
        ok = ok && EVP_EncryptFinal_ex(ctx.get(), tag, &len) == 1;
        ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG,
                                       static_cast<int>(crypto::kTagSize), tag) == 1;
        if (!ok) {
            state.SkipWithError("EVP encrypt failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    setThroughput(state);
}

BENCHMARK(BM_SealInPlace)->Arg(kTransferChunk)->Arg(16384);
BENCHMARK(BM_OpenInPlace)->Arg(kTransferChunk)->Arg(16384)->UseManualTime();
BENCHMARK(BM_OpenSslEncryptInPlace)->Arg(kTransferChunk)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
