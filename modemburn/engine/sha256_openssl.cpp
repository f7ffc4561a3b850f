// The image's SHA-256 through libcrypto.
#include <openssl/evp.h>

#include <array>

#include "sha256.h"

std::string upd_Sha256Hex(const void* data, size_t size) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
    unsigned length = 0;
    // EVP_Digest returns 1 on success; any other result, or a digest not 32 bytes long, gives the
    // empty string.
    if (EVP_Digest(data, size, sum.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
        return {};
    return upd_HexOf(sum.data(), length);
}
