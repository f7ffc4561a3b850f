// SHA-256 of bytes in memory, from the system's well-kept implementation: libcrypto on Linux,
// CNG on Windows (one file each, picked in CMake).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The digest of size bytes as 64 lower-case hex digits; empty when no digest could be made.
std::string upd_Sha256Hex(const void* data, size_t size);
// Bytes as lower-case hex digits.
std::string upd_HexOf(const unsigned char* bytes, size_t size);
