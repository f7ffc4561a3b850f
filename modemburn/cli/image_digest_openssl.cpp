/*
 * Computes a SHA-256 through OpenSSL's EVP interface, feeding the file in 64 KB reads. The context
 * is freed by its unique_ptr on every return. A read error, or a final digest that is not 32 bytes
 * long, gives false.
 */
#include <openssl/evp.h>

#include <memory>

#include "image_digest.h"

bool digest_Sha256(std::FILE* file, std::uint64_t* size, Sha256Sum* sum) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    unsigned char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        *size += n;
        EVP_DigestUpdate(ctx.get(), buffer, n);
    }
    if (std::ferror(file)) return false;
    unsigned length = 0;
    return EVP_DigestFinal_ex(ctx.get(), sum->data(), &length) == 1 && length == sum->size();
}
