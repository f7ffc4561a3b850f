// Fixed tables and encodings of the stand-in scanner library: code type names and time stamps.
#pragma once

#include <cstdint>

// The 16 code types; 15 is the catch-all and names every number outside 0-14.
constexpr int kKsl7CodeTypes = 16;
const char* ksl7codes_Name(int codeType);
int ksl7codes_Index(int codeType);  // the table row used for codeType (0-15)

// A time stamp is 4 bytes, most significant first, holding from the top bit down:
// year of the century - 2000 (6 bits, 0-63), month (4), day (5), hours (5), minutes (6),
// seconds (6).
struct Ksl7Stamp {
    int year, month, day, hours, minutes, seconds;  // year: 0-63, meaning 2000-2063
};
Ksl7Stamp ksl7codes_DecodeStamp(const std::uint8_t stamp[4]);
bool ksl7codes_StampValid(const Ksl7Stamp& s);
// "YYYY-MM-DD HH:MM:SS" (19 characters).
void ksl7codes_StampText(const Ksl7Stamp& s, char out[20]);

// The 6-byte clock: seconds, minutes, hours, day, month, year of the century.
bool ksl7codes_ClockValid(const std::uint8_t clock[6]);
