/*
 * Maps the scanner's code-type numbers to display names and unpacks and checks the 4-byte packet
 * time stamp and the 6-byte clock. Every name lookup goes through ksl7codes_Index, so any number
 * outside the table lands on its last row. A stamp is first split into fields by
 * ksl7codes_DecodeStamp; ksl7codes_StampValid and ksl7codes_StampText then work on those fields.
 * Both validity checks share daysInMonth for the calendar.
 */
#include "ksl7_codes.h"

#include <cstdio>

namespace {
constexpr const char* kCodeNames[kKsl7CodeTypes] = {
    "UPC-A",
    "UPC-E",
    "EAN-13",
    "EAN-8",
    "Code 39",
    "Code 128",
    "Interleaved 2 of 5",
    "Codabar",
    "Code 93",
    "MSI Plessey",
    "GS1 DataBar",
    "Industrial 2 of 5",
    "Code 11",
    "Telepen",
    "Pharmacode",
    "Unknown",
};
// The last row, 15: ksl7codes_Index returns it for every negative number and for every number from
// 15 up.
constexpr int kCatchAll = kKsl7CodeTypes - 1;

int daysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year % 4 == 0) return 29;  // years 2000-2099: every fourth is a leap year
    // The month must be 1-12 here. Both callers test that range before calling, so the table index
    // stays within 0-11.
    return kDays[month - 1];
}
}  // namespace

int ksl7codes_Index(int codeType) {
    // For example, 7 gives row 7, while -3 and 200 both give row 15.
    return (codeType >= 0 && codeType < kCatchAll) ? codeType : kCatchAll;
}

const char* ksl7codes_Name(int codeType) {
    return kCodeNames[ksl7codes_Index(codeType)];
}

Ksl7Stamp ksl7codes_DecodeStamp(const std::uint8_t stamp[4]) {
    // The bytes are taken most significant first, so the year's 6 bits are the top of stamp[0].
    std::uint32_t v = (std::uint32_t{stamp[0]} << 24) | (std::uint32_t{stamp[1]} << 16) |
                      (std::uint32_t{stamp[2]} << 8) | std::uint32_t{stamp[3]};
    Ksl7Stamp s{};
    // The fields fill all 32 bits: seconds 0-5, minutes 6-11, hours 12-16, day 17-21, month 22-25
    // and year 26-31.
    s.seconds = static_cast<int>(v & 0x3F);
    s.minutes = static_cast<int>((v >> 6) & 0x3F);
    s.hours = static_cast<int>((v >> 12) & 0x1F);
    s.day = static_cast<int>((v >> 17) & 0x1F);
    s.month = static_cast<int>((v >> 22) & 0x0F);
    s.year = static_cast<int>((v >> 26) & 0x3F);
    return s;
}

bool ksl7codes_StampValid(const Ksl7Stamp& s) {
    // Decoded fields can still hold month 0 or 13-15, hours 24-31 and minutes or seconds 60-63.
    // Because month is tested first, daysInMonth only ever sees 1-12.
    return s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= daysInMonth(s.year, s.month) &&
           s.hours <= 23 && s.minutes <= 59 && s.seconds <= 59;
}

void ksl7codes_StampText(const Ksl7Stamp& s, char out[20]) {
    // Each mask keeps a field within its bit width, even for negative ints, so the text is always
    // exactly 19 characters: at most 2063 for the year and two digits for every other field.
    std::snprintf(out, 20, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + (s.year & 0x3F), s.month & 0x0F,
                  s.day & 0x1F, s.hours & 0x1F, s.minutes & 0x3F, s.seconds & 0x3F);
}

bool ksl7codes_ClockValid(const std::uint8_t clock[6]) {
    int year = clock[5], month = clock[4], day = clock[3];
    // The month range is tested before daysInMonth is called, so the table is never indexed out of
    // range.
    if (year > 99 || month < 1 || month > 12) return false;
    return day >= 1 && day <= daysInMonth(year, month) && clock[2] <= 23 && clock[1] <= 59 &&
           clock[0] <= 59;
}
