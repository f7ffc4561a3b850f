// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <memory>

#include "image_digest.h"

namespace {
bool succeeded(NTSTATUS status) {
    // NTSTATUS success and informational codes are non-negative; warning and error codes have the
    // top bit set, so they read as negative.
    return status >= 0;
}

struct CloseAlgorithm {
    // Deleters let unique_ptr close the handles on every early return.
    void operator()(void* algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct DestroyHash {
    void operator()(void* hash) const { BCryptDestroyHash(hash); }
};
}  // namespace

bool digest_Sha256(std::FILE* file, std::uint64_t* size, Sha256Sum* sum) {
    BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return false;
    std::unique_ptr<void, CloseAlgorithm> algorithm(rawAlgorithm);
    BCRYPT_HASH_HANDLE rawHash = nullptr;
    // The system keeps the hash object's memory itself when it is given none.
    if (!succeeded(BCryptCreateHash(rawAlgorithm, &rawHash, nullptr, 0, nullptr, 0, 0)))
        return false;
    // Declared after algorithm, so it is destroyed first, in reverse order, before its provider is
    // closed.
    std::unique_ptr<void, DestroyHash> hash(rawHash);
    unsigned char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        *size += n;
        if (!succeeded(BCryptHashData(rawHash, buffer, static_cast<ULONG>(n), 0))) return false;
    }
    if (std::ferror(file)) return false;
    // The output length must be exactly the SHA-256 size of 32 bytes, or the call fails.
    return succeeded(BCryptFinishHash(rawHash, sum->data(), static_cast<ULONG>(sum->size()), 0));
}
