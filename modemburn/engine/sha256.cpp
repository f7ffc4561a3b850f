/*
 * Turns bytes into lower-case hex text, two digits per byte.
 */
#include "sha256.h"

std::string upd_HexOf(const unsigned char* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first, so 0xA5 gives "a5".
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0F];
    }
    return hex;
}
