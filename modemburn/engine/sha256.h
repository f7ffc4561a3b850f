// SHA-256 of bytes in memory, in plain code: the run's image is hashed where it is held, on
// every system alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The digest of size bytes as 64 lower-case hex digits.
std::string upd_Sha256Hex(const void* data, size_t size);
