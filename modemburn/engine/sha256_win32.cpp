// The image's SHA-256 through the system's CNG, as no OpenSSL is built for Windows here.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <array>
#include <memory>

#include "sha256.h"

namespace {
bool succeeded(NTSTATUS status) {
    return status >= 0;
}

struct CloseAlgorithm {
    void operator()(void* algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct DestroyHash {
    void operator()(void* hash) const { BCryptDestroyHash(hash); }
};

// CNG takes at most a ULONG per call.
constexpr size_t kChunk = 1u << 30;
}  // namespace

std::string upd_Sha256Hex(const void* data, size_t size) {
    BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return {};
    std::unique_ptr<void, CloseAlgorithm> algorithm(rawAlgorithm);
    BCRYPT_HASH_HANDLE rawHash = nullptr;
    // The system keeps the hash object's memory itself when it is given none.
    if (!succeeded(BCryptCreateHash(rawAlgorithm, &rawHash, nullptr, 0, nullptr, 0, 0))) return {};
    std::unique_ptr<void, DestroyHash> hash(rawHash);
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    for (size_t done = 0; done < size;) {
        const size_t n = size - done < kChunk ? size - done : kChunk;
        if (!succeeded(BCryptHashData(rawHash, bytes + done, static_cast<ULONG>(n), 0))) return {};
        done += n;
    }
    std::array<unsigned char, 32> sum{};
    if (!succeeded(BCryptFinishHash(rawHash, sum.data(), static_cast<ULONG>(sum.size()), 0)))
        return {};
    return upd_HexOf(sum.data(), sum.size());
}
