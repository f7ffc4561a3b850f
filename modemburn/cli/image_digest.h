// The image's SHA-256, one file per OS: libcrypto on Linux, the system's CNG on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

using Sha256Sum = std::array<unsigned char, 32>;

// Digests file from its position to its end, adding the bytes read to *size. False on a read
// error or when the digest cannot be made.
bool digest_Sha256(std::FILE* file, std::uint64_t* size, Sha256Sum* sum);
